#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The time source and the wait of a timer thread; tests put in their own.
class ITimerClock {
 public:
  // Seconds of the wall clock, as the C library's time() gives them.
  virtual int64_t Now() = 0;
  // Called with `lock` held, and returns with it held: waits on `wakeUp`
  // until `woken()` holds or the clock reaches `deadline`. True when the
  // deadline passed without `woken()` holding.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp, int64_t deadline,
                         const std::function<bool()>& woken) = 0;

 protected:
  ~ITimerClock() = default;
};
