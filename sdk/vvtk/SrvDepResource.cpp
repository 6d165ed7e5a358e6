// The resource library stand-in: a fixed list of media modes.
#include "SrvDepResource.h"

#include <cstring>
#include <new>

#include "SimResult.h"

namespace {
const char* const kModes[] = {"H264", "MJPEG"};
constexpr uint32_t kModeCount = sizeof(kModes) / sizeof(kModes[0]);
}  // namespace

// The caller owns the list and hands it back to SrvDepResource_FreeFriendlyNameList; both outputs
// are written only on success.
int32_t VVTK_CALL SrvDepResource_EnumerateSupportingMode(char*** list, uint32_t* count) {
  if (!list || !count) return vvtksim::kErrArgument;
  // The array starts zeroed, so a name whose allocation fails stays null, which delete[] accepts
  // later.
  char** names = new (std::nothrow) char*[kModeCount]();
  if (!names) return vvtksim::kErrRefused;
  for (uint32_t i = 0; i < kModeCount; ++i) {
    names[i] = new (std::nothrow) char[std::strlen(kModes[i]) + 1];
    if (names[i]) std::strcpy(names[i], kModes[i]);
  }
  *list = names;
  *count = kModeCount;
  return vvtksim::kOk;
}

int32_t VVTK_CALL SrvDepResource_FreeFriendlyNameList(char*** list) {
  if (!list) return vvtksim::kErrArgument;
  if (*list) {
    // No count comes with the list, so it must have the kModeCount entries that the enumeration
    // gave it.
    for (uint32_t i = 0; i < kModeCount; ++i) delete[] (*list)[i];
    delete[] *list;
    *list = nullptr;
  }
  return vvtksim::kOk;
}
