// The simulation's description-file reader on arbitrary text, then the DVR
// and VVTK readers on what it accepted. Neither may crash or read out of
// bounds; an accepted file has sections, a refused one says why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VvtkDescription.h"
#include "dvr/DvrDescription.h"
#include "sim/CDescriptionFile.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sdksim::CDescriptionFile file;
  if (!file.Parse(text)) {
    Check(!file.Error().empty());
    return 0;
  }
  std::vector<dvrsim::DvrSetup> dvrs;
  std::string error;
  if (!dvrsim::ReadDvrDescription(file, dvrs, error)) Check(!error.empty());
  std::vector<vvtksim::CameraDescription> cameras;
  error.clear();
  if (!vvtksim::ReadVvtkDescription(file, cameras, error)) Check(!error.empty());
  for (const vvtksim::CameraDescription& camera : cameras) (void)camera.Setup();
  return 0;
}
