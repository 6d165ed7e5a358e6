#pragma once
// Reads the VVTK cameras of a description file (format: sdk/vvtk/README.md).
#include <cstdint>
#include <string>
#include <vector>

#include "VvtkSim.h"
#include "sim/CDescriptionFile.h"

namespace vvtksim {

// One camera of a description file, owning the texts its setup points to.
struct CameraDescription {
  std::string host;
  std::string user = "root";
  std::string password = "pass";
  std::string clip;
  uint32_t dwPort = 80;
  uint32_t dwLoop = 0;
  CameraSetup setup;  // numbers only; Setup() fills in the texts

  CameraDescription();
  CameraSetup Setup() const;
};

// False, with `error` telling where, at the first unusable section or entry.
bool ReadVvtkDescription(const sdksim::CDescriptionFile& file, std::vector<CameraDescription>& cameras,
                         std::string& error);

}  // namespace vvtksim
