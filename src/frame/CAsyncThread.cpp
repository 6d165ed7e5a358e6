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
  ReleaseAll(m_delayed);
}

void CAsyncThread::ReleaseAll(const Delayed& tasks) {
  for (const auto& entry : tasks)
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

bool CAsyncThread::Post(const AsyncTask& task) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bStop) return false;
  // Queued first: a queue without memory refuses, and no reference is left.
  try {
    m_queue.push_back(task);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (task.pTarget) task.pTarget->AddRef();
  m_wakeUp.notify_one();
  return true;
}

bool CAsyncThread::PostDelayed(const AsyncTask& task, uint32_t delayMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bStop) return false;
  try {
    m_delayed.emplace(Clock::now() + std::chrono::milliseconds(delayMs), task);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (task.pTarget) task.pTarget->AddRef();
  m_wakeUp.notify_one();
  return true;
}

void CAsyncThread::CancelDelayed(CRefCount* target) {
  Delayed dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_delayed.begin(); it != m_delayed.end();) {
      if (it->second.pTarget == target) {
        dropped.insert(*it);
        it = m_delayed.erase(it);
      } else {
        ++it;
      }
    }
  }
  ReleaseAll(dropped);  // may be the last references: not under the lock
}

void CAsyncThread::QueueDue() {
  const Clock::time_point now = Clock::now();
  while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
    try {
      m_queue.push_back(m_delayed.begin()->second);  // its reference moves with it
    } catch (const std::bad_alloc&) {
      return;  // stays delayed, due at the next round
    }
    m_delayed.erase(m_delayed.begin());
  }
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
  if (task.pTarget && task.pfnOperation && task.pfnRun) task.pfnRun(task);
  if (task.pTarget) task.pTarget->Release();
}

void CAsyncThread::Run() {
  zemrix::SetCurrentThreadName(kWorkerName);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    QueueDue();
    if (m_bStop) break;
    if (m_queue.empty()) {
      // Every wake looks again: a new delayed task may fall due sooner.
      if (m_delayed.empty()) {
        m_wakeUp.wait(lock);
      } else {
        const Clock::time_point due = m_delayed.begin()->first;  // a copy: it may be cancelled meanwhile
        m_wakeUp.wait_until(lock, due);
      }
      continue;
    }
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
  Delayed dropped;
  dropped.swap(m_delayed);
  lock.unlock();
  ReleaseAll(dropped);
  Release();  // the worker's reference; may destroy this object
}
