/*
 * Runs the tick without holding the lock, then waits under it for the next due time or, after
 * Idle, for a wake. Other threads steer the loop through two flags guarded by the mutex.
 */
#include "sim/CPacedThread.h"

#include <chrono>

#include "platform/RunningThread.h"

namespace sdksim {

void CPacedThread::Start(double ticksPerSecond, Tick tick) {
  m_fTicksPerSecond = ticksPerSecond;
  m_tick = std::move(tick);
  m_thread = zemrix::StartRunningThread([this] { Run(); });
}

void CPacedThread::Wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bWoken = true;
  m_cv.notify_all();
}

void CPacedThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_cv.notify_all();
  }
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

void CPacedThread::Run() {
  using Clock = std::chrono::steady_clock;
  const bool paced = m_fTicksPerSecond > 0;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(paced ? 1.0 / m_fTicksPerSecond : 0.0));
  auto due = Clock::now();
  for (;;) {
    TickResult result = m_tick();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (result == TickResult::Idle) {
      // A Wake during the tick has already set m_bWoken, so this wait returns at once.
      m_cv.wait(lock, [this] { return m_bStop || m_bWoken; });
      m_bWoken = false;
      // Otherwise the time slept would be made up in a burst of ticks.
      due = Clock::now();
    } else if (paced) {
      // Counting from the previous due time keeps tick durations from adding up as drift.
      due += period;
      m_cv.wait_until(lock, due, [this] { return m_bStop; });
    }
    if (m_bStop) {
      return;
    }
  }
}

}  // namespace sdksim
