#pragma once
// A timer clock that tests control. Without a pause, a wait that nothing
// wakes at once moves the clock to its deadline, so a test thread drives a
// timer round by round with RunOnce. With a pause, a started timer waits
// that long in real time for each deadline of its clock.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "camera/ITimerClock.h"

class FakeTimerClock final : public ITimerClock {
 public:
  explicit FakeTimerClock(std::chrono::milliseconds pause = std::chrono::milliseconds(0)) : m_pause(pause) {}

  int64_t Now() override { return m_llNow.load(); }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp, int64_t deadline,
                 const std::function<bool()>& woken) override {
    if (m_pause.count() == 0 ? woken() : wakeUp.wait_for(lock, m_pause, woken)) return false;
    int64_t now = m_llNow.load();
    while (now < deadline && !m_llNow.compare_exchange_weak(now, deadline)) {
    }
    return true;
  }

  void Set(int64_t now) { m_llNow.store(now); }

 private:
  const std::chrono::milliseconds m_pause;
  std::atomic<int64_t> m_llNow{1000000};
};
