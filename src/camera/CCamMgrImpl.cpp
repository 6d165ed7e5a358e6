/*
 * Linear and keyed searches over the manager's tables, with the removals that go with them.
 * Nothing here takes m_mutex: the caller holds it over a lookup and the change based on it, or
 * another thread could alter the table in between. The pointers returned carry no reference.
 */
#include "camera/CCamMgrImpl.h"

#include <cctype>

#include "camera/IDev.h"

namespace {

bool EqualIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  // Both names must end together: "rtsp" against "rtsp-udp" leaves the loop at i = 4 with '-'
  // still to come in b, so a prefix is no match.
  return i == a.size() && b[i] == '\0';
}

template <class T>
const T* FindByName(const std::vector<std::pair<std::string, T>>& list, const char* name) {
  if (name == nullptr) return nullptr;
  for (const auto& entry : list)
    if (EqualIgnoringCase(entry.first, name)) return &entry.second;
  return nullptr;
}

}  // namespace

CCam* CCamMgrImpl::FindCamera(const CamKey& key) const {
  auto range = m_cameras.equal_range(key.devKey);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.first == key.wChannel) return it->second.second;
  return nullptr;
}

IDev* CCamMgrImpl::FindDevice(const DevKey& key) const {
  auto found = m_devices.find(key);
  return found == m_devices.end() ? nullptr : found->second;
}

void CCamMgrImpl::EraseCamera(const CamKey& key, const CCam* camera) {
  auto range = m_cameras.equal_range(key.devKey);
  for (auto it = range.first; it != range.second; ++it) {
    // The pointer decides, not the channel number, as several entries may have the same device and
    // channel.
    if (it->second.second == camera) {
      m_cameras.erase(it);
      return;
    }
  }
}

IDev* CCamMgrImpl::TakeDeviceIfUnused(const DevKey& key) {
  // A device whose first open is still running may have no camera in the table yet; m_opening
  // keeps it from being taken then.
  if (m_cameras.count(key) != 0 || m_opening.count(key) != 0) return nullptr;
  auto found = m_devices.find(key);
  if (found == m_devices.end()) return nullptr;
  IDev* device = found->second;
  m_devices.erase(found);
  return device;
}

const CCamMgrImpl::DeviceFactory* CCamMgrImpl::FindDeviceType(const char* name) const {
  return FindByName(m_deviceTypes, name);
}

const CCamMgrImpl::KeyFunction* CCamMgrImpl::FindDeviceKey(const char* name) const {
  return FindByName(m_deviceKeys, name);
}

RecoveryLimits CCamMgrImpl::RecoveryLimitsOf(const char* name) const {
  const RecoveryLimits* limits = FindByName(m_recoveryLimits, name);
  return limits ? *limits : RecoveryLimits();
}
