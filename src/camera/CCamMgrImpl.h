#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/CamKey.h"
#include "camera/CameraRecovery.h"
#include "camera/DevKey.h"

class CCam;
class IDev;

// The camera manager's state: its device and camera tables and the vendor
// SDK sessions it opened. Everything here is guarded by m_mutex.
class CCamMgrImpl {
 public:
  // Makes a device object of one type for an address and port, not logged
  // in; null when it cannot.
  using DeviceFactory = std::function<IDev*(const char* address, int port)>;
  // The key of a device type's devices, for types whose address is more
  // than a dotted IPv4 address; the others use inet_addr and the port.
  using KeyFunction = std::function<DevKey(const char* address, int port)>;

  // The first camera of `key` in insertion order, or null.
  CCam* FindCamera(const CamKey& key) const;
  IDev* FindDevice(const DevKey& key) const;
  // Removes the entry of this very camera.
  void EraseCamera(const CamKey& key, const CCam* camera);
  // Forgets the device when no camera of it is left and no open uses it; the
  // caller logs it out and destroys it once it has let go of the lock. Null
  // when it stays.
  IDev* TakeDeviceIfUnused(const DevKey& key);
  // The factory of a device type, compared without regard to letter case.
  const DeviceFactory* FindDeviceType(const char* name) const;
  // The key function of a device type, or null when it has none.
  const KeyFunction* FindDeviceKey(const char* name) const;
  // How the cameras of a device type recover: their own limits or the default.
  RecoveryLimits RecoveryLimitsOf(const char* name) const;

  // A device is here while it is logged in and one of its cameras is open.
  std::map<DevKey, IDev*> m_devices;
  // Devices that an open is logging in or making a channel of, without the
  // lock; other opens of them wait.
  std::set<DevKey> m_opening;
  // Not counted: a camera leaves its entry when it retires.
  std::multimap<DevKey, std::pair<uint32_t, CCam*>> m_cameras;
  bool m_bDvrSdk = false;         // NET_DVR_Init succeeded
  uint32_t m_dwUtilityHandle = 0;  // the VVTK utility library's, 0 while none
  std::mutex m_mutex;
  std::vector<std::pair<std::string, DeviceFactory>> m_deviceTypes;
  std::vector<std::pair<std::string, KeyFunction>> m_deviceKeys;
  std::vector<std::pair<std::string, RecoveryLimits>> m_recoveryLimits;
};
