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
  for (const auto& entry : m_later)
    if (entry.second.pTarget) entry.second.pTarget->Release();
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

bool CAsyncThread::PostAfter(CRefCount* target, AsyncOperation operation, uintptr_t argument, uint32_t delayMs) {
  const Due due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bStop) return false;
  try {
    m_later.emplace(due, AsyncTask{target, operation, argument});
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

bool CAsyncThread::Next(std::unique_lock<std::mutex>& lock, AsyncTask& task) {
  for (;;) {
    if (m_bStop) return false;
    if (!m_later.empty() && m_later.begin()->first <= std::chrono::steady_clock::now()) {
      task = m_later.begin()->second;
      m_later.erase(m_later.begin());
      return true;
    }
    if (!m_queue.empty()) {
      task = m_queue.front();
      m_queue.pop_front();
      return true;
    }
    if (m_later.empty())
      m_wakeUp.wait(lock);
    else
      m_wakeUp.wait_until(lock, m_later.begin()->first);
  }
}

void CAsyncThread::Run() {
  zemrix::SetCurrentThreadName(kWorkerName);
  std::unique_lock<std::mutex> lock(m_mutex);
  AsyncTask task;
  while (Next(lock, task)) {
    lock.unlock();
    RunTask(task);
    lock.lock();
  }
  // Post refuses from now on, so the queues only shrink; later tasks run now.
  while (!m_queue.empty() || !m_later.empty()) {
    if (!m_queue.empty()) {
      task = m_queue.front();
      m_queue.pop_front();
    } else {
      task = m_later.begin()->second;
      m_later.erase(m_later.begin());
    }
    lock.unlock();
    RunTask(task);
    lock.lock();
  }
  lock.unlock();
  Release();  // the worker's reference; may destroy this object
}
