/*
 * Compares two camera lists by name in two passes, the new against the running and then the
 * reverse to find the removed ones; a renamed camera therefore counts as one removed and one
 * added.
 */
#include "ConfigDiff.h"

namespace {

const CameraConfig* Find(const std::vector<CameraConfig>& cameras, const std::string& name) {
  for (const CameraConfig& c : cameras)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

ConfigDiff DiffCameras(const std::vector<CameraConfig>& running, const std::vector<CameraConfig>& next) {
  ConfigDiff diff;
  for (const CameraConfig& c : next) {
    const CameraConfig* old = Find(running, c.name);
    (old == nullptr ? diff.added : *old == c ? diff.unchanged : diff.changed).push_back(c.name);
  }
  for (const CameraConfig& c : running)
    if (Find(next, c.name) == nullptr) diff.removed.push_back(c.name);
  return diff;
}
