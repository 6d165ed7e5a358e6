#pragma once
// One H.264 access unit in Annex B form (start codes included) and how the
// pictures of it are referenced.
#include <cstdint>
#include <vector>

namespace sdksim {

enum class AccessUnitKind {
  Key,           // IDR picture, with the parameter sets before it
  Reference,     // other picture that later pictures may refer to
  NonReference,  // picture nothing refers to (nal_ref_idc 0)
};

struct AccessUnit {
  std::vector<uint8_t> bytes;
  AccessUnitKind kind = AccessUnitKind::NonReference;
};

}  // namespace sdksim
