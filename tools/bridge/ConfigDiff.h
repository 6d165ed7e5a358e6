#pragma once
// What a reload does: the cameras of the new configuration compared by name
// with those running.
#include <string>
#include <vector>

#include "BridgeConfig.h"

struct ConfigDiff {
  std::vector<std::string> added;      // start these
  std::vector<std::string> removed;    // stop these
  std::vector<std::string> changed;    // restart these with their new settings
  std::vector<std::string> unchanged;  // leave these streaming
};

// Names in the order of `next`, removed ones in the order of `running`.
ConfigDiff DiffCameras(const std::vector<CameraConfig>& running, const std::vector<CameraConfig>& next);
