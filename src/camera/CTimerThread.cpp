/*
 * Keeps delayed calls in two stages. Schedule appends a request with its due second under m_mutex;
 * the worker, looping through RunOnce, swaps the requests out, merges them into m_entries and,
 * after a quiet wait, runs what is due. Since m_entries belongs to the worker, it needs no lock,
 * and operations run with m_mutex free. Each request carries one reference, which passes to its
 * entry or is given back.
 */
#include "camera/CTimerThread.h"

#include <system_error>

#include "camera/CSystemTimerClock.h"
#include "platform/RunningThread.h"

CTimerThread::CTimerThread(ITimerClock* clock) : m_pClock(clock ? clock : &CSystemTimerClock::Instance()) {}

CTimerThread::~CTimerThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_wakeUp.notify_all();
  }
  // The worker must have ended before m_entries is read here without a lock.
  if (m_worker.joinable()) m_worker.join();
  for (const Request& request : m_requests) request.pObject->Release();
  for (const auto& entry : m_entries) entry.first->Release();
}

bool CTimerThread::Start() {
  if (m_worker.joinable()) return false;
  try {
    m_worker = zemrix::StartRunningThread([this] {
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          if (m_bStop) return;
        }
        RunOnce();
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CTimerThread::Schedule(IRefCount* object, Operation operation, int delaySeconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int64_t due = m_pClock->Now() + delaySeconds;
  m_requests.push_back(Request{object, operation, due});
  // Still under m_mutex, so the worker cannot take the request and release the object before this
  // reference is counted.
  object->AddRef();
  m_wakeUp.notify_one();
}

void CTimerThread::RunOnce() {
  const int64_t deadline = m_pClock->Now() + 2;
  std::vector<Request> requests;
  bool bTimedOut;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting on the requests themselves, not on the signal alone: a request
    // made while the worker was busy elsewhere is seen at once.
    bTimedOut = m_pClock->WaitUntil(lock, m_wakeUp, deadline, [this] { return !m_requests.empty() || m_bStop; });
    requests.swap(m_requests);
  }
  Merge(requests);
  // A stop also counts as woken, so calls that are due at that moment are not run.
  if (bTimedOut) RunDue();
}

void CTimerThread::Merge(const std::vector<Request>& requests) {
  for (const Request& request : requests) {
    auto found = m_entries.find(request.pObject);
    if (found == m_entries.end()) {
      m_entries.emplace(request.pObject, Entry{request.pfnOperation, request.llDue});  // takes the reference
    } else {
      // The newer due time wins even when it is later: a call due at 105 and asked for again at
      // 110 runs from 110 on.
      found->second = Entry{request.pfnOperation, request.llDue};
      request.pObject->Release();  // one reference per entry
    }
  }
}

void CTimerThread::RunDue() {
  const uint32_t now = static_cast<uint32_t>(m_pClock->Now());
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // The signed difference keeps the order across a 32-bit wrap: now 100 and due 102 give -2, so
    // the entry stays; at 102 the result is 0 and it runs.
    if (static_cast<int32_t>(now - static_cast<uint32_t>(it->second.llDue)) < 0) {
      ++it;
      continue;
    }
    IRefCount* object = it->first;
    const Operation operation = it->second.pfnOperation;
    // Erased before the call, while the entry's reference still keeps the object alive. An
    // operation that schedules again only adds to m_requests, so this iterator stays valid.
    it = m_entries.erase(it);
    (object->*operation)();
    object->Release();
  }
}
