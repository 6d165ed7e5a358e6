#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "frame/AsyncTask.h"
#include "frame/CRefCount.h"

// One worker thread with a first-in first-out queue of tasks, run one at a
// time, and tasks due later, run once their time has come (in due order,
// before the queue's). Stop lets the worker drain what is queued, later tasks
// at once, and end; Post refuses from then on.
class CAsyncThread final : public CRefCount {
 public:
  CAsyncThread() = default;

  void DeleteThis() override { delete this; }

  // Creates the worker, which holds a reference of its own until it ends.
  bool Start();

  // Queues a task at the tail and takes a reference to its target. Refuses
  // (false, no reference taken) once Stop has been called, and when the
  // queue has no memory for it.
  bool Post(CRefCount* target, AsyncOperation operation, uintptr_t argument);

  template <class T>
  bool Post(T* target, void (T::*operation)(uintptr_t), uintptr_t argument) {
    return Post(static_cast<CRefCount*>(target), static_cast<AsyncOperation>(operation), argument);
  }

  // Post, with the task run no earlier than `delayMs` from now.
  bool PostAfter(CRefCount* target, AsyncOperation operation, uintptr_t argument, uint32_t delayMs);

  template <class T>
  bool PostAfter(T* target, void (T::*operation)(uintptr_t), uintptr_t argument, uint32_t delayMs) {
    return PostAfter(static_cast<CRefCount*>(target), static_cast<AsyncOperation>(operation), argument, delayMs);
  }

  // Sets the stop flag and wakes the worker; does not wait.
  void Stop();

  // Whether the calling thread is this worker.
  bool IsCurrent() const;

 private:
  using Due = std::chrono::steady_clock::time_point;

  ~CAsyncThread();
  void Run();
  // The next task to run, waiting for one; false once stopped.
  bool Next(std::unique_lock<std::mutex>& lock, AsyncTask& task);
  static void RunTask(const AsyncTask& task);

  std::thread m_worker;
  std::thread::id m_workerId;
  mutable std::mutex m_mutex;
  std::condition_variable m_wakeUp;
  bool m_bStop = false;
  std::deque<AsyncTask> m_queue;
  std::multimap<Due, AsyncTask> m_later;  // equal times keep their posting order
};
