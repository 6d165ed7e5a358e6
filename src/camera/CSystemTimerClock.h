#pragma once
#include "camera/ITimerClock.h"

// The wall clock and a real timed wait.
class CSystemTimerClock final : public ITimerClock {
 public:
  int64_t Now() override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp, int64_t deadline,
                 const std::function<bool()>& woken) override;

  // The one instance; it has no state.
  static CSystemTimerClock& Instance();
};
