#include "camera/DvrThreadPool.h"

#include <mutex>

#include "frame/CAsyncThreadPool.h"
#include "platform/SystemInfo.h"

namespace {
std::mutex g_dvrPoolMutex;
// Never destroyed, like the camera manager whose channels post to it: a
// camera stops 8 s after its last receiver, so a play may still deliver
// while the process ends.
CAsyncThreadPool& g_dvrPool = *new CAsyncThreadPool;
}  // namespace

CAsyncThread* AcquireDvrThread() {
  std::lock_guard<std::mutex> lock(g_dvrPoolMutex);
  const size_t wanted = 2 * static_cast<size_t>(zemrix::ProcessorCount());
  const size_t have = g_dvrPool.Size();
  if (have < wanted && !g_dvrPool.Init(static_cast<unsigned>(wanted - have))) return nullptr;
  return g_dvrPool.Acquire();
}
