#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/ITimerClock.h"
#include "frame/IRefCount.h"

// Calls a no-argument operation of a counted object once a delay in whole
// seconds has passed, on a worker thread of its own. At most one call is
// pending per object: a newer request replaces the older one. Due calls run
// only after a two-second wait in which no request arrived.
//
// Lock order: whoever schedules may hold its own lock (a camera's); calls
// run, and references are given back, with no lock of this object held.
class CTimerThread {
 public:
  using Operation = void (IRefCount::*)();

  // `clock` null: the wall clock.
  explicit CTimerThread(ITimerClock* clock = nullptr);
  CTimerThread(const CTimerThread&) = delete;
  CTimerThread& operator=(const CTimerThread&) = delete;
  // Ends the worker and gives back the references of calls still pending.
  ~CTimerThread();

  // Creates the worker; false when it cannot be created or already runs.
  bool Start();

  // Asks for `operation` on `object` once `delaySeconds` have passed; the
  // timer holds a reference to the object until then.
  void Schedule(IRefCount* object, Operation operation, int delaySeconds);

  template <class T>
  void Schedule(T* object, void (T::*operation)(), int delaySeconds) {
    Schedule(static_cast<IRefCount*>(object), static_cast<Operation>(operation), delaySeconds);
  }

  // One round of the worker: wait, merge the requests, and after a wait that
  // timed out run what is due. Tests drive a timer that was not started
  // with it.
  void RunOnce();

 private:
  struct Request {
    IRefCount* pObject;
    Operation pfnOperation;
    int64_t llDue;
  };
  struct Entry {
    Operation pfnOperation;
    int64_t llDue;
  };

  void Merge(const std::vector<Request>& requests);
  void RunDue();

  std::thread m_worker;
  std::map<IRefCount*, Entry> m_entries;  // the worker's alone
  std::vector<Request> m_requests;
  std::mutex m_mutex;  // guards m_requests and m_bStop
  std::condition_variable m_wakeUp;
  ITimerClock* m_pClock;
  bool m_bStop = false;
};
