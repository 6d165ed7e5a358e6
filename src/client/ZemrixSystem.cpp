#include "client/ZemrixSystem.h"

#include <atomic>
#include <mutex>

#include "camera/CamMgrInstance.h"
#include "frame/RefPtr.h"
#include "frame/Zemrix.h"
#include "larkspan/NetPeer.h"
#include "platform/SystemInfo.h"

namespace {

std::atomic<CAsyncThread*> g_pErrorThread{nullptr};
std::mutex g_initMutex;

// Lives as long as the process, since an endpoint's teardown may still give
// its thread back while the library's statics go; unloading stops its
// threads, and each drains its queue.
CAsyncThreadPool& g_endpointPool = *new CAsyncThreadPool;
struct EndpointPoolStopper {
  ~EndpointPoolStopper() { g_endpointPool.StopAll(); }
} g_stopEndpointPool;

bool StartErrorThread() {
  if (g_pErrorThread.load()) return true;
  RefPtr<CAsyncThread> thread = MakeRef<CAsyncThread>();
  if (!thread || !thread->Start()) return false;
  g_pErrorThread.store(thread.Detach());  // lives as long as the process
  return true;
}

bool FillEndpointPool() {
  const size_t wanted = 2 * static_cast<size_t>(zemrix::ProcessorCount());
  const size_t have = g_endpointPool.Size();
  return have >= wanted || g_endpointPool.Init(static_cast<unsigned>(wanted - have));
}

}  // namespace

CAsyncThread* ErrorThread() { return g_pErrorThread.load(); }

CAsyncThreadPool& EndpointPool() { return g_endpointPool; }

// A second call redoes only the steps that have not succeeded yet.
bool InitZemrixSystem() {
  std::lock_guard<std::mutex> lock(g_initMutex);
  return StartErrorThread() && InitLarkspan(2) != 0 && FillEndpointPool() && InitCamMgr();
}
