#include "camera/CCamMgr.h"

#include "camera/CCam.h"
#include "camera/ICamChannel.h"
#include "camera/IDev.h"
#include "frame/ErrorCodes.h"
#include "platform/InetAddr.h"

CCamMgr::CCamMgr(ITimerClock* clock) : m_timer(clock) {}

void CCamMgr::RegisterDeviceType(const char* name, CCamMgrImpl::DeviceFactory factory) {
  std::lock_guard<std::mutex> lock(m_impl.m_mutex);
  m_impl.m_deviceTypes.emplace_back(name, std::move(factory));
}

void CCamMgr::RegisterDeviceType(const char* name, CCamMgrImpl::DeviceFactory factory,
                                 CCamMgrImpl::KeyFunction keyOf) {
  std::lock_guard<std::mutex> lock(m_impl.m_mutex);
  m_impl.m_deviceTypes.emplace_back(name, std::move(factory));
  m_impl.m_deviceKeys.emplace_back(name, std::move(keyOf));
}

void CCamMgr::SetRecoveryLimits(const char* name, const RecoveryLimits& limits) {
  std::lock_guard<std::mutex> lock(m_impl.m_mutex);
  m_impl.m_recoveryLimits.emplace_back(name, limits);
}

DevKey CCamMgr::MakeDevKey(const char* deviceType, const char* address, int port) const {
  if (const CCamMgrImpl::KeyFunction* keyOf = m_impl.FindDeviceKey(deviceType)) return (*keyOf)(address, port);
  DevKey key;
  key.dwAddress = zemrix::InetAddr(address);
  key.wPort = static_cast<uint16_t>(port);
  return key;
}

IDev* CCamMgr::CreateDevice(const char* deviceType, const char* address, int port) {
  const CCamMgrImpl::DeviceFactory* factory = m_impl.FindDeviceType(deviceType);
  return factory ? (*factory)(address, port) : nullptr;
}

int CCamMgr::OpenCamera(const char* deviceType, const char* address, int port, const char* user,
                        const char* password, int channel, CCam** camera) {
  std::lock_guard<std::mutex> lock(m_impl.m_mutex);
  *camera = nullptr;
  if (!IsReady()) return ERR_TASK_REFUSED;
  CamKey key;
  key.devKey = MakeDevKey(deviceType, address, port);
  key.wChannel = static_cast<uint16_t>(channel);

  // A camera in the table is alive and not retiring: both happen under this
  // lock, so the reference taken here is never one on a dying camera.
  if (CCam* found = m_impl.FindCamera(key)) {
    const int result = m_impl.FindDevice(key.devKey)->Login(user, password);
    if (result != 0) return result;
    found->AddRef();
    *camera = found;
    return 0;
  }

  IDev* device = m_impl.FindDevice(key.devKey);
  const bool bNewDevice = device == nullptr;
  if (bNewDevice) {
    device = CreateDevice(deviceType, address, port);
    if (device == nullptr) return ERR_NO_MEMORY;
  }
  int result = device->Login(user, password);
  if (result != 0) {
    if (bNewDevice) device->Destroy();
    return result;
  }

  CCam* created = new (std::nothrow) CCam(this, &m_timer, &m_ticker, m_impl.RecoveryLimitsOf(deviceType));
  if (created == nullptr) {
    if (bNewDevice) {
      device->Logout();
      device->Destroy();
    }
    return ERR_NO_MEMORY;
  }
  ICamChannel* channelObject = nullptr;
  result = device->CreateChannel(created, channel, &channelObject);
  if (result != 0) {
    created->DestroyUnopened();
    if (bNewDevice) {
      device->Logout();
      device->Destroy();
    }
    return result;
  }
  if (bNewDevice) m_impl.m_devices.emplace(key.devKey, device);
  created->SetChannel(channelObject, key);
  m_impl.m_cameras.emplace(key.devKey, std::make_pair(static_cast<uint32_t>(key.wChannel), created));
  *camera = created;
  return 0;
}

int CCamMgr::ReleaseCamera(CCam* camera) {
  std::lock_guard<std::mutex> lock(m_impl.m_mutex);
  const CamKey key = camera->Key();
  const int n = camera->ReleaseNearLast();
  if (n == 0) {
    m_impl.EraseCamera(key, camera);  // compares the pointer only: the camera is gone
    m_impl.RemoveDeviceIfUnused(key.devKey);
  }
  return n;
}
