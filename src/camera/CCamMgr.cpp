/*
 * Hands out shared cameras by key and takes camera and device down again at the last release. The
 * tables are guarded by one mutex, which OpenCamera gives up while OpenOnDevice logs in and
 * creates the channel. Meanwhile the device key in m_opening makes other opens of that device
 * wait. ReleaseCamera removes table entries under the same mutex and retires an unused device
 * after letting it go.
 */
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
  // A type registered with a key function decides itself what counts as the same device; for the
  // others it is address and port.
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
  *camera = nullptr;
  std::unique_lock<std::mutex> lock(m_impl.m_mutex);
  if (!IsReady()) return ERR_TASK_REFUSED;
  CamKey key;
  key.devKey = MakeDevKey(deviceType, address, port);
  key.wChannel = static_cast<uint16_t>(channel);
  // The wait gives up the lock, so the tables are searched only after it; an earlier search could
  // miss a camera added in the meantime.
  m_opened.wait(lock, [&] { return m_impl.m_opening.count(key.devKey) == 0; });

  // A camera in the table is alive and not retiring: both happen under this
  // lock, so the reference taken here is never one on a dying camera. Its
  // device is logged in, so the login only compares the credentials.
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
    // An unknown device type ends here too, since CreateDevice returns null for it.
    if (device == nullptr) return ERR_NO_MEMORY;
  }
  const RecoveryLimits limits = m_impl.RecoveryLimitsOf(deviceType);
  // Set before the lock is released, or a second opener could create the same device again.
  m_impl.m_opening.insert(key.devKey);
  lock.unlock();
  CCam* created = nullptr;
  ICamChannel* channelObject = nullptr;
  const int result = OpenOnDevice(device, bNewDevice, user, password, channel, &created, &channelObject, limits);
  lock.lock();
  m_impl.m_opening.erase(key.devKey);
  // Waiters for different devices share this condition, so all are woken; they get the lock only
  // once the tables are settled.
  m_opened.notify_all();
  if (result != 0) {
    // A device from the table whose other cameras went meanwhile goes now.
    IDev* unused = bNewDevice ? nullptr : m_impl.TakeDeviceIfUnused(key.devKey);
    lock.unlock();
    if (unused) Retire(unused);
    return result;
  }
  if (bNewDevice) m_impl.m_devices.emplace(key.devKey, device);
  // The key must be set before the camera is handed out, because ReleaseCamera finds the table
  // entry by it.
  created->SetChannel(channelObject, key);
  m_impl.m_cameras.emplace(key.devKey, std::make_pair(static_cast<uint32_t>(key.wChannel), created));
  *camera = created;
  // No AddRef as for a found camera: a new one starts with a count of 1, which is the opener's
  // reference.
  return 0;
}

// Undoes its own steps on failure. A new device is destroyed after a failed login, and logged out
// first if the login had succeeded; a device from the table is left for the caller to deal with.
int CCamMgr::OpenOnDevice(IDev* device, bool bNewDevice, const char* user, const char* password, int channel,
                          CCam** camera, ICamChannel** channelObject, const RecoveryLimits& limits) {
  int result = device->Login(user, password);
  if (result != 0) {
    if (bNewDevice) device->Destroy();
    return result;
  }
  CCam* created = new (std::nothrow) CCam(this, &m_timer, &m_ticker, limits);
  result = created ? device->CreateChannel(created, channel, channelObject) : ERR_NO_MEMORY;
  if (result != 0) {
    if (created) created->DestroyUnopened();
    if (bNewDevice) Retire(device);
    return result;
  }
  *camera = created;
  return 0;
}

void CCamMgr::Retire(IDev* device) {
  device->Logout();
  device->Destroy();
}

// Reached from CCam::Release when the count looked like 2. An opener may have raised it since, so
// ReleaseNearLast counts again under the lock that OpenCamera takes its references under.
int CCamMgr::ReleaseCamera(CCam* camera) {
  IDev* unused = nullptr;
  int n;
  {
    std::lock_guard<std::mutex> lock(m_impl.m_mutex);
    // Copied now because the next call may free the camera.
    const CamKey key = camera->Key();
    n = camera->ReleaseNearLast();
    if (n == 0) {
      m_impl.EraseCamera(key, camera);  // compares the pointer only: the camera is gone
      unused = m_impl.TakeDeviceIfUnused(key.devKey);
    }
  }
  if (unused) Retire(unused);
  return n;
}
