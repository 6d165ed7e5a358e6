/*
 * Starts the two camera libraries and connects them to the classes that use them. InitVVTKDevices
 * registers a factory that builds CVVTKDev objects on the utility handle; InitVVTKBroker gives the
 * broker CIPCam's static callbacks, and CreateChannel later fetches its handle through VVTKBroker.
 */
#include "camera/vvtk/VVTKSdk.h"

#include <atomic>
#include <mutex>

#include "camera/CCamMgr.h"
#include "camera/vvtk/CIPCam.h"
#include "camera/vvtk/CVVTKDev.h"
#include "DataBroker.h"
#include "platform/ProcessEnd.h"
#include "ServerUtl.h"
#include "SrvDepResource.h"

namespace {

constexpr uint32_t kBrokerConnections = 500;
constexpr uint32_t kBrokerMediaMask = 0xF07;

std::atomic<uint32_t> g_dwBroker{0};
std::mutex g_brokerInitMutex;

// Gives the broker back when the library is unloaded.
struct BrokerRelease {
  ~BrokerRelease() {
    if (zemrix::ProcessIsEnding()) return;  // the broker's threads are gone already
    // The exchange leaves 0 behind, so VVTKBroker no longer hands out the handle being released.
    const uint32_t broker = g_dwBroker.exchange(0);
    if (broker != 0) DataBroker_Release(broker);
  }
} g_brokerRelease;

}  // namespace

bool InitVVTKUtility(uint32_t* utility) {
  if (VvtkFailed(ServerUtl_Initial(utility, kServerUtlVersion))) return false;
  char** modes = nullptr;
  uint32_t count = 0;
  SrvDepResource_EnumerateSupportingMode(&modes, &count);
  SrvDepResource_FreeFriendlyNameList(&modes);
  return true;
}

bool InitVVTKDevices(CCamMgr& manager) {
  CCamMgrImpl& impl = manager.Impl();
  if (impl.m_dwUtilityHandle != 0) return true;
  uint32_t utility = 0;
  if (!InitVVTKUtility(&utility)) return false;
  impl.m_dwUtilityHandle = utility;
  // The factory runs in OpenCamera, under the manager's lock, as the handle's other readers do.
  manager.RegisterDeviceType("IPCam", [&impl](const char* address, int port) -> IDev* {
    // The handle is read on each call through the captured reference, so the manager's Impl must
    // outlive the registered factory.
    return CVVTKDev::Create(impl.m_dwUtilityHandle, address, port);
  });
  return true;
}

bool InitVVTKBroker() {
  // Keeps two first callers from each creating a broker.
  std::lock_guard<std::mutex> lock(g_brokerInitMutex);
  if (g_dwBroker.load() != 0) return true;
  uint32_t broker = 0;
  if (VvtkFailed(DataBroker_Initial(&broker, kBrokerConnections, &CIPCam::OnBrokerStatus, &CIPCam::OnBrokerData,
                                    kBrokerMediaMask, 0, kDataBrokerVersion))) {
    return false;
  }
  // Stored only after success: VVTKBroker reads without the mutex and sees either 0 or a started
  // broker.
  g_dwBroker.store(broker);
  return true;
}

uint32_t VVTKBroker() { return g_dwBroker.load(); }
