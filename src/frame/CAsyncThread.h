#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "frame/AsyncTask.h"
#include "frame/CRefCount.h"

// One worker thread with a first-in first-out queue of tasks, run one at a
// time, and tasks that join the queue's tail once their delay has passed.
// Stop lets the worker drain what is queued and end, dropping the delayed
// tasks not yet due; Post and PostDelayed refuse from then on.
class CAsyncThread final : public CRefCount {
 public:
  CAsyncThread() = default;

  void DeleteThis() override { delete this; }

  // Creates the worker, which holds a reference of its own until it ends.
  bool Start();

  // Queues a task at the tail and takes a reference to its target. Refuses
  // (false, no reference taken) once Stop has been called, and when the
  // queue has no memory for it.
  bool Post(CRefCount* target, AsyncOperation operation, uintptr_t argument) {
    return Post(MakeAsyncTask(target, operation, argument));
  }

  template <class T>
  bool Post(T* target, void (T::*operation)(uintptr_t), uintptr_t argument) {
    return Post(MakeAsyncTask(target, operation, argument));
  }

  // Like Post, but the task joins the queue once `delayMs` have passed. A
  // task dropped unrun (Stop, CancelDelayed) only gives its reference back:
  // its argument must own nothing.
  bool PostDelayed(CRefCount* target, AsyncOperation operation, uintptr_t argument, uint32_t delayMs) {
    return PostDelayed(MakeAsyncTask(target, operation, argument), delayMs);
  }

  template <class T>
  bool PostDelayed(T* target, void (T::*operation)(uintptr_t), uintptr_t argument, uint32_t delayMs) {
    return PostDelayed(MakeAsyncTask(target, operation, argument), delayMs);
  }

  // Drops the delayed tasks of `target` not yet due, giving their references
  // back.
  void CancelDelayed(CRefCount* target);

  // Sets the stop flag and wakes the worker; does not wait.
  void Stop();

  // Whether the calling thread is this worker.
  bool IsCurrent() const;

 private:
  using Clock = std::chrono::steady_clock;
  using Delayed = std::multimap<Clock::time_point, AsyncTask>;

  bool Post(const AsyncTask& task);
  bool PostDelayed(const AsyncTask& task, uint32_t delayMs);

  ~CAsyncThread();
  void Run();
  static void RunTask(const AsyncTask& task);
  // Moves the delayed tasks that are due to the queue's tail; m_mutex held.
  void QueueDue();
  static void ReleaseAll(const Delayed& tasks);

  std::thread m_worker;
  std::thread::id m_workerId;
  mutable std::mutex m_mutex;
  std::condition_variable m_wakeUp;
  bool m_bStop = false;
  std::deque<AsyncTask> m_queue;
  Delayed m_delayed;  // by due time; each holds a reference to its target
};
