/*
 * Converts a stream's size and rate to the forms of the shared stream tables, and its rate to a
 * frame interval.
 */
#include "camera/rtsp/RtspStreamInfo.h"

#include "camera/DvrStreamTables.h"

namespace {

constexpr uint16_t kTableRows = 9;
constexpr uint32_t kUnknownIntervalMs = 40;

uint16_t ResolutionRow(uint32_t width, uint32_t height) {
  for (uint16_t row = 0; row < kTableRows; ++row) {
    uint32_t w = 0;
    uint32_t h = 0;
    if (ResolutionSize(row, &w, &h) && w == width && h == height) return row;
  }
  return kNoResolution;
}

// Frames per second = low 16 bits / (high 16 bits + 1).
uint32_t TableFrameRate(int32_t num, int32_t den) {
  // Rates of 1 or more round to whole frames: 30000/1001 gives 30. Slower ones store a rounded
  // period: 1/5 gives 5 seconds, so 4 in the high half and 1 in the low, read back as 1 / (4 + 1).
  if (num <= 0 || den <= 0) return 0;
  if (num >= den) {
    const int64_t fps = (int64_t{num} + den / 2) / den;
    return static_cast<uint32_t>(fps > 0xFFFF ? 0xFFFF : fps);
  }
  int64_t period = (int64_t{den} + num / 2) / num;  // seconds per frame
  // The period less one must fit the high 16 bits.
  if (period > 0x10000) period = 0x10000;
  return (static_cast<uint32_t>(period - 1) << 16) | 1u;
}

}  // namespace

StreamInfo RtspStreamInfo(const RtspStreamParams& params) {
  StreamInfo info;
  info.wPayloadType = static_cast<uint16_t>(kRtspPayloadType);
  info.wResolution = ResolutionRow(params.dwWidth, params.dwHeight);
  info.dwBitrate = params.dwBitrate;
  info.dwFrameRate = TableFrameRate(params.nFrameRateNum, params.nFrameRateDen);
  return info;
}

uint32_t RtspFrameIntervalMs(const RtspStreamParams& params) {
  if (params.nFrameRateNum <= 0 || params.nFrameRateDen <= 0) return kUnknownIntervalMs;
  const int64_t ms = int64_t{params.nFrameRateDen} * 1000 / params.nFrameRateNum;
  // Above 1000 frames per second the division gives 0; callers still get 1.
  return ms > 0 ? static_cast<uint32_t>(ms) : 1;
}
