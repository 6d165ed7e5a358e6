#pragma once
// A thread that runs a tick function at a steady rate (or back to back at
// rate 0). A tick that has nothing to do returns Idle and the thread sleeps
// until Wake. Stop ends the thread and joins it: no tick runs after Stop
// returns. Stop must not be called from a tick.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sdksim {

class CPacedThread {
 public:
  enum class TickResult { Next, Idle };
  using Tick = std::function<TickResult()>;

  CPacedThread() = default;
  CPacedThread(const CPacedThread&) = delete;
  CPacedThread& operator=(const CPacedThread&) = delete;
  ~CPacedThread() { Stop(); }

  // Starts the thread; ticksPerSecond 0 runs the ticks without pause.
  void Start(double ticksPerSecond, Tick tick);
  void Wake();
  void Stop();
  bool IsCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bStop = false;
  bool m_bWoken = false;
  double m_fTicksPerSecond = 0;
  Tick m_tick;
  std::thread m_thread;
};

}  // namespace sdksim
