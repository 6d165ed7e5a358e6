/*
 * Brings up the process's one camera manager in stages, serialised by g_initMutex. Flags remember
 * finished stages, so a call after a failure goes on without repeating them. The pointer is atomic
 * because GetCamMgr reads it without the mutex.
 */
#include "camera/CamMgrInstance.h"

#include <atomic>
#include <mutex>

#include "camera/CCamMgr.h"
#include "camera/CDvrErrorWindow.h"
#include "camera/CDvrProxy.h"
#include "camera/vvtk/VVTKSdk.h"
#include "HCNetSDK.h"
#if defined(ZEMRIX_HAVE_RTSP)
#include "camera/rtsp/CRtspDev.h"
#endif

namespace {

std::atomic<CCamMgr*> g_pCamMgr{nullptr};
std::mutex g_initMutex;
bool g_bTimerStarted = false;
bool g_bErrorWindowStarted = false;
bool g_bRtspRegistered = false;

bool InitDvrSdk(CCamMgr& manager) {
  CCamMgrImpl& impl = manager.Impl();
  if (impl.m_bDvrSdk) return true;
  if (!NET_DVR_Init()) return false;
  impl.m_bDvrSdk = true;
  manager.RegisterDeviceType("hkdvr", [](const char* address, int port) -> IDev* {
    return new (std::nothrow) CDvrProxy(address, port);
  });
  return true;
}

}  // namespace

bool InitCamMgr() {
  std::lock_guard<std::mutex> lock(g_initMutex);
  CCamMgr* manager = g_pCamMgr.load();
  if (manager == nullptr) {
    manager = new (std::nothrow) CCamMgr;  // lives as long as the process
    if (manager == nullptr) return false;
    // Published before the stages below have run, so GetCamMgr can return a manager that is not
    // ready yet.
    g_pCamMgr.store(manager);
  }
  if (manager->IsReady()) return true;
#if defined(ZEMRIX_HAVE_RTSP)
  if (!g_bRtspRegistered) {
    RegisterRtspDevices(*manager);
    g_bRtspRegistered = true;
  }
#endif
  if (!InitDvrSdk(*manager)) return false;
  if (!InitVVTKDevices(*manager)) return false;
  if (!g_bTimerStarted) {
    if (!manager->GetTimerThread()->Start()) return false;
    // Start returns false for a timer that already runs; without this flag, a retry after a later
    // stage failed would stop here each time.
    g_bTimerStarted = true;
  }
  if (!g_bErrorWindowStarted) {
    CDvrErrorWindow::Instance().Start();
    g_bErrorWindowStarted = true;
  }
  if (!InitVVTKBroker()) return false;
  // Comes last, so that a failure in an earlier stage leaves the manager not ready and the next
  // call tries again.
  manager->SetReady();
  return true;
}

CCamMgr* GetCamMgr() { return g_pCamMgr.load(); }
