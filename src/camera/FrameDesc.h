#pragma once
#include <cstdint>

// What a channel tells about one frame it delivers.
struct FrameDesc {
  uint32_t dwPayloadType = 0;  // 101 DVR, 102 VVTK camera
  uint32_t dwFrameType = 0;    // 0 key frame, 1 reference frame, 2 independent frame
  uint32_t dwWidth = 0;        // pixels
  uint32_t dwHeight = 0;       // pixels
  uint32_t dwTimestamp = 0;    // milliseconds
};
