#include "Bridge.h"

#include <algorithm>

namespace {

std::shared_ptr<CameraRunner> Take(std::vector<std::shared_ptr<CameraRunner>>& cameras, const std::string& name) {
  for (auto& c : cameras)
    if (c && c->Config().name == name) return std::move(c);
  return nullptr;
}

}  // namespace

ConfigDiff Bridge::Apply(const BridgeConfig& config) {
  std::vector<std::shared_ptr<CameraRunner>> old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = m_cameras;
  }
  std::vector<CameraConfig> running;
  for (const auto& c : old) running.push_back(c->Config());
  ConfigDiff diff = DiffCameras(running, config.cameras);
  // Unchanged cameras carry on; removed and changed ones stop (the last
  // reference ends their runner, outside the lock), new settings start.
  std::vector<std::shared_ptr<CameraRunner>> next;
  for (const CameraConfig& c : config.cameras) {
    bool keep = std::find(diff.unchanged.begin(), diff.unchanged.end(), c.name) != diff.unchanged.end();
    next.push_back(keep ? Take(old, c.name) : nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cameras = next;  // until the new ones run, requests see the kept ones only
    m_cameras.erase(std::remove(m_cameras.begin(), m_cameras.end(), nullptr), m_cameras.end());
    m_token = config.http.token;
  }
  old.clear();  // stops the removed and changed ones (when no request holds them)
  for (size_t i = 0; i < next.size(); ++i)
    if (!next[i]) next[i] = std::make_shared<CameraRunner>(config.cameras[i]);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cameras = std::move(next);
  return diff;
}

std::vector<std::shared_ptr<CameraRunner>> Bridge::Cameras() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cameras;
}

std::shared_ptr<CameraRunner> Bridge::Find(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& c : m_cameras)
    if (c->Config().name == name) return c;
  return nullptr;
}

std::string Bridge::Token() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_token;
}

void Bridge::StopAll() {
  std::vector<std::shared_ptr<CameraRunner>> cameras;
  std::lock_guard<std::mutex> lock(m_mutex);
  cameras.swap(m_cameras);
}
