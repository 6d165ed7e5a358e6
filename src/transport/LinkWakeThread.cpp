#include "transport/LinkWakeThread.h"

#include <mutex>
#include <new>

namespace {

std::mutex g_mutex;
CAsyncThread* g_thread = nullptr;  // one reference, while there are holders
size_t g_holders = 0;

}  // namespace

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
