#include "frame/CAsyncThread.h"

#include <new>
#include <system_error>

#include "platform/RunningThread.h"
#include "platform/ThreadName.h"

namespace {
const char kWorkerName[] = "translib thread";
}

CAsyncThread::~CAsyncThread() {
  if (m_worker.joinable()) {
    if (m_worker.get_id() == std::this_thread::get_id())
      m_worker.detach();  // the worker gave back the last reference itself
    else
      m_worker.join();
  }
  for (const AsyncTask& task : m_queue)
    if (task.pTarget) task.pTarget->Release();
}

bool CAsyncThread::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_worker.joinable()) return false;
  AddRef();  // the worker's reference
  try {
    m_worker = zemrix::StartRunningThread([this] { Run(); });
  } catch (const std::system_error&) {
    Release();
    return false;
  }
  m_workerId = m_worker.get_id();
  return true;
}

bool CAsyncThread::Post(CRefCount* target, AsyncOperation operation, uintptr_t argument) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bStop) return false;
  // Queued first: a queue without memory refuses, and no reference is left.
  try {
    m_queue.push_back(AsyncTask{target, operation, argument});
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (target) target->AddRef();
  m_wakeUp.notify_one();
  return true;
}

void CAsyncThread::Stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bStop = true;
  m_wakeUp.notify_one();
}

bool CAsyncThread::IsCurrent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_workerId == std::this_thread::get_id();
}

void CAsyncThread::RunTask(const AsyncTask& task) {
  if (task.pTarget && task.pfnOperation) (task.pTarget->*task.pfnOperation)(task.argument);
  if (task.pTarget) task.pTarget->Release();
}

void CAsyncThread::Run() {
  zemrix::SetCurrentThreadName(kWorkerName);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wakeUp.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
    if (m_bStop) break;
    AsyncTask task = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    RunTask(task);
    lock.lock();
  }
  // Post refuses from now on, so the queue only shrinks.
  while (!m_queue.empty()) {
    AsyncTask task = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    RunTask(task);
    lock.lock();
  }
  lock.unlock();
  Release();  // the worker's reference; may destroy this object
}
