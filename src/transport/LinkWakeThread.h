#pragma once
#include <cstdint>

#include "frame/AsyncTask.h"
#include "frame/CAsyncThread.h"
#include "frame/RefPtr.h"

// The one thread that wakes video links whose frames wait on their pacing or
// on acknowledgements, which no event announces. Every holder shares it; it
// starts with the first holder and ends with the last.
class LinkWakeHolder {
 public:
  LinkWakeHolder();
  ~LinkWakeHolder();
  LinkWakeHolder(const LinkWakeHolder&) = delete;
  LinkWakeHolder& operator=(const LinkWakeHolder&) = delete;

  // Runs `operation` on `target` on the shared thread after `delayMs`;
  // false when the thread could not be started or no memory was left.
  template <class T>
  bool PostDelayed(T* target, void (T::*operation)(uintptr_t), uint32_t delayMs) {
    return m_thread && m_thread->PostDelayed(target, operation, 0, delayMs);
  }

 private:
  RefPtr<CAsyncThread> m_thread;
};
