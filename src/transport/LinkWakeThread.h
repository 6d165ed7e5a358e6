#pragma once
#include <cstdint>
#include <functional>

#include "frame/CAsyncThread.h"
#include "frame/RefPtr.h"

// The one thread that wakes video links whose frames wait on their pacing or
// on acknowledgements, which no event announces. Every holder shares it; it
// starts with the first holder and lasts as long as the process.
class LinkWakeHolder {
 public:
  LinkWakeHolder();
  ~LinkWakeHolder() = default;
  LinkWakeHolder(const LinkWakeHolder&) = delete;
  LinkWakeHolder& operator=(const LinkWakeHolder&) = delete;

  // Runs `wake` on the shared thread after `delayMs` (not at all if the
  // thread ends first); false when the thread could not be started or no
  // memory was left.
  bool PostDelayed(std::function<void()> wake, uint32_t delayMs);

 private:
  RefPtr<CAsyncThread> m_thread;
};
