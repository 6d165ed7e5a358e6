/*
 * Shares out running threads by a load count that Acquire raises and Return lowers, under one
 * mutex. Init must add threads before Acquire can give anything but null. StopAll lets go of the
 * threads but keeps their entries.
 */
#include "frame/CAsyncThreadPool.h"

#include "platform/ProcessEnd.h"

CAsyncThreadPool::~CAsyncThreadPool() { StopAll(); }

void CAsyncThreadPool::StopAll() {
  if (zemrix::ProcessIsEnding()) return;  // the workers are gone already
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Entry& entry : m_entries) {
    if (!entry.pThread) continue;
    entry.pThread->Stop();
    entry.pThread.Reset();  // the worker holds its own reference until it ends
  }
}

bool CAsyncThreadPool::Init(unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    RefPtr<CAsyncThread> thread = MakeRef<CAsyncThread>();
    if (!thread || !thread->Start()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Appended only after Start succeeded, so Acquire cannot hand out a thread without a worker.
    m_entries.push_back(Entry{0, std::move(thread)});
  }
  return true;
}

CAsyncThread* CAsyncThreadPool::Acquire() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Entry* best = nullptr;
  for (Entry& entry : m_entries)
    if (best == nullptr || entry.dwLoad < best->dwLoad) best = &entry;
  if (best == nullptr) return nullptr;
  ++best->dwLoad;
  // Null once StopAll has emptied the entries, which stay and still count in Size.
  return best->pThread.Get();
}

void CAsyncThreadPool::Return(CAsyncThread* thread) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Entry& entry : m_entries) {
    if (entry.pThread.Get() == thread) {
      if (entry.dwLoad > 0) --entry.dwLoad;
      return;
    }
  }
}

size_t CAsyncThreadPool::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}
