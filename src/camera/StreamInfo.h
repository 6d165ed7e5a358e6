#pragma once
#include <cstdint>

// The stream parameters of a channel.
struct StreamInfo {
  uint16_t wPayloadType = 0;
  uint16_t wResolution = 0;  // row of the resolution table, 0xFFFF when unknown
  uint16_t Option1 = 0;
  uint16_t Option2 = 0;
  uint32_t dwBitrate = 0;  // bits per second
  // Frames per second = low 16 bits / (high 16 bits + 1): 25 is 25 per
  // second, 0x000F0001 one frame every 16 seconds.
  uint32_t dwFrameRate = 0;
};
