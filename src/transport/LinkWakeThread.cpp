#include "transport/LinkWakeThread.h"

#include <mutex>
#include <new>
#include <utility>

namespace {

std::mutex g_mutex;
CAsyncThread* g_thread = nullptr;  // one reference, while there are holders
size_t g_holders = 0;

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
  ++g_holders;
  m_thread = RefPtr<CAsyncThread>(g_thread);
}

LinkWakeHolder::~LinkWakeHolder() {
  if (!m_thread) return;
  CAsyncThread* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_holders == 0) {
      last = g_thread;
      g_thread = nullptr;
    }
  }
  if (last) {
    last->Stop();  // its wakes run at once and find their links stopped
    last->Release();
  }
}
