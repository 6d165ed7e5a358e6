#pragma once
// The running cameras: applies a configuration by starting, stopping and
// restarting only the cameras it adds, removes or changes.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BridgeConfig.h"
#include "CameraRunner.h"
#include "ConfigDiff.h"

class Bridge {
 public:
  // Cameras in the configuration's order; stopping ones are gone at once.
  ConfigDiff Apply(const BridgeConfig& config);
  std::vector<std::shared_ptr<CameraRunner>> Cameras();
  std::shared_ptr<CameraRunner> Find(const std::string& name);
  std::string Token();
  void StopAll();

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<CameraRunner>> m_cameras;
  std::string m_token;
};
