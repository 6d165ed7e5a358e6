#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "frame/CAsyncThread.h"
#include "frame/RefPtr.h"

// Started task threads handed out by load: each user takes the least-loaded
// thread and keeps it for its life. Destroying the pool (the library being
// unloaded) stops every thread; each still runs what it has queued.
class CAsyncThreadPool {
 public:
  CAsyncThreadPool() = default;
  CAsyncThreadPool(const CAsyncThreadPool&) = delete;
  CAsyncThreadPool& operator=(const CAsyncThreadPool&) = delete;
  // Stops every thread (each drains its queue and ends).
  ~CAsyncThreadPool();
  // The same without destroying the pool, which then hands out no thread;
  // Return stays safe afterwards.
  void StopAll();

  // Creates, starts and appends `count` threads; false at the first that
  // fails (those made so far stay).
  bool Init(unsigned count);

  // The least-loaded thread (the earliest among equals) with its load raised
  // by one, or null when the pool is empty. The pool keeps the reference.
  CAsyncThread* Acquire();

  // Lowers the load of `thread`; a thread not in the pool changes nothing.
  void Return(CAsyncThread* thread);

  size_t Size() const;

 private:
  struct Entry {
    uint32_t dwLoad;
    RefPtr<CAsyncThread> pThread;
  };

  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
};
