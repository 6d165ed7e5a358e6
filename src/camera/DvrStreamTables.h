#pragma once
#include <cstdint>

// The DVR's codes for resolution, frame rate and bitrate, and the sizes of
// the resolution table's rows.

// Resolution table row of a DVR resolution code; kNoResolution without one.
constexpr uint16_t kNoResolution = 0xFFFF;
uint16_t DvrResolutionIndex(uint8_t code);

// Width and height of a resolution table row; false (and 0 x 0) for an index
// outside the table.
bool ResolutionSize(uint16_t index, uint32_t* width, uint32_t* height);

// Frame rate of a DVR frame-rate code: frames per second = low 16 bits /
// (high 16 bits + 1).
uint32_t DvrFrameRate(uint32_t code);

// Bits per second of a DVR bitrate code.
uint32_t DvrBitrate(uint32_t code);
