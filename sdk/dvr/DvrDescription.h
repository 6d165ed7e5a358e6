#pragma once
// Reads the DVRs of a description file (format: sdk/README.md).
#include <string>
#include <vector>

#include "dvr/DvrSim.h"
#include "sim/CDescriptionFile.h"

namespace dvrsim {

// False, with `error` telling where, at the first unusable section or entry.
bool ReadDvrDescription(const sdksim::CDescriptionFile& file, std::vector<DvrSetup>& dvrs, std::string& error);

}  // namespace dvrsim
