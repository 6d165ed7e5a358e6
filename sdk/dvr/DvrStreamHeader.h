#pragma once
// The 40-byte stream header that opens every live play (data type 1) and
// that the parser must accept before it takes stream data: the tag "ZSDH",
// format version 1 and codec 1 (H.264 Annex B), all little-endian, then the
// DVR channel and the resolution code; the rest is zero.
#include <array>
#include <cstdint>

#include "dvr/DvrSimApi.h"
#include "HCNetSDK.h"

namespace dvrsim {

using StreamHeader = std::array<uint8_t, kNetDvrStreamHeaderSize>;

DVRSIM_API StreamHeader MakeStreamHeader(int32_t dvrChannel, uint8_t resolutionCode);
DVRSIM_API bool IsStreamHeader(const uint8_t* header);

}  // namespace dvrsim
