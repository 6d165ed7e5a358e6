/*
 * Supplies timer threads with whole wall-clock seconds and a condition wait that ends at such a
 * second.
 */
#include "camera/CSystemTimerClock.h"

#include <chrono>
#include <ctime>

int64_t CSystemTimerClock::Now() { return static_cast<int64_t>(std::time(nullptr)); }

bool CSystemTimerClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeUp,
                                  int64_t deadline, const std::function<bool()>& woken) {
  const auto until = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(deadline));
  // The predicate form returns what woken() last gave, so a request seen right at the deadline
  // still counts as woken.
  return !wakeUp.wait_until(lock, until, woken);
}

CSystemTimerClock& CSystemTimerClock::Instance() {
  static CSystemTimerClock clock;
  return clock;
}
