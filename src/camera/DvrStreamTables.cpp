/*
 * Turns the DVR's numeric codes into table rows, packed frame rates and bits per second, using
 * fixed tables and arithmetic without shared state.
 */
#include "camera/DvrStreamTables.h"

namespace {

struct Size {
  uint16_t wWidth;
  uint16_t wHeight;
};

// DvrResolutionIndex returns positions in this table, so the order of rows must not change: code 3
// gives row 7, which is 704 x 576.
constexpr Size kResolutions[] = {
    {176, 144}, {352, 288}, {320, 240}, {160, 120}, {640, 480},
    {720, 576}, {704, 288}, {704, 576}, {528, 384},
};

}  // namespace

uint16_t DvrResolutionIndex(uint8_t code) {
  switch (code) {
    case 1: return 1;
    case 2: return 0;
    case 3: return 7;
    case 4: return 6;
    case 8: return 8;
    default: return kNoResolution;
  }
}

bool ResolutionSize(uint16_t index, uint32_t* width, uint32_t* height) {
  if (index >= sizeof kResolutions / sizeof kResolutions[0]) {
    *width = 0;
    *height = 0;
    return false;
  }
  *width = kResolutions[index].wWidth;
  *height = kResolutions[index].wHeight;
  return true;
}

uint32_t DvrFrameRate(uint32_t code) {
  // Code 1 is the first element. Code 3 gives 0x00030001, one frame every 4 seconds; code 13 gives
  // 20 per second.
  static constexpr uint32_t kRates[] = {0x000F0001, 0x00070001, 0x00030001, 0x00010001, 1, 2, 4,
                                        6,          8,          10,         12,         16, 20};
  if (code >= 1 && code <= sizeof kRates / sizeof kRates[0]) return kRates[code - 1];
  return 25;
}

uint32_t DvrBitrate(uint32_t code) {
  // With the top bit set, the other 31 bits are the bitrate itself.
  if (code & 0x80000000u) return code & 0x7FFFFFFFu;
  if (code >= 1 && code <= 6) return code * 16000u;
  // The step between codes doubles from range to range, and the subtracted constant joins the
  // ranges: code 6 gives 96000, code 7 gives 128000, code 11 gives 256000 and code 12 gives
  // 320000.
  if (code >= 7 && code <= 11) return code * 32000u - 96000u;
  if (code >= 12 && code <= 15) return code * 64000u - 448000u;
  if (code >= 16 && code <= 19) return code * 128000u - 1408000u;
  return code * 256000u - 3840000u;
}
