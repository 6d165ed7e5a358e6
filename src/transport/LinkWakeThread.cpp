#include "transport/LinkWakeThread.h"

#include <mutex>
#include <new>
#include <utility>

namespace {

std::mutex g_mutex;
// Started with the first link and never ended: a thread that ends as the
// process does (the last link goes with the host's release, just before it
// exits) may be cut off inside the loader's thread-exit work, and under Wine
// the process then never ends. Idle, it waits and costs nothing.
CAsyncThread* g_thread = nullptr;

// A wake as a task of its own, whatever class asked for it.
class WakeTask final : public CRefCount {
 public:
  explicit WakeTask(std::function<void()> wake) : m_wake(std::move(wake)) {}
  void DeleteThis() override { delete this; }
  void Run(uintptr_t) { m_wake(); }

 private:
  const std::function<void()> m_wake;
};

}  // namespace

bool LinkWakeHolder::PostDelayed(std::function<void()> wake, uint32_t delayMs) {
  if (!m_thread) return false;
  RefPtr<WakeTask> task = RefPtr<WakeTask>::Adopt(new (std::nothrow) WakeTask(std::move(wake)));
  return task && m_thread->PostDelayed(task.Get(), &WakeTask::Run, 0, delayMs);
}

LinkWakeHolder::LinkWakeHolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_thread) {
    RefPtr<CAsyncThread> thread = RefPtr<CAsyncThread>::Adopt(new (std::nothrow) CAsyncThread());
    if (!thread || !thread->Start()) return;
    g_thread = thread.Detach();
  }
  m_thread = RefPtr<CAsyncThread>(g_thread);
}

