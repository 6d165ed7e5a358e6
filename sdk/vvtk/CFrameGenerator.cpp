/*
 * Builds a frame's body from its index and the constructor's settings alone, so frames can be made
 * in any order and repeated. Make reserves the prefix, appends the NAL units and writes the prefix
 * last, once the body length is known. Slice contents are a counting pattern, not coded
 * macroblocks.
 */
#include "CFrameGenerator.h"

#include "VvtkSim.h"

namespace vvtksim {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint8_t kNalSps = 0x67;
constexpr uint8_t kNalPps = 0x68;
constexpr uint8_t kNalIdr = 0x65;
constexpr uint8_t kNalReference = 0x41;     // nal_ref_idc 2, non-IDR slice
constexpr uint8_t kNalNonReference = 0x01;  // nal_ref_idc 0, non-IDR slice
constexpr uint32_t kKeySliceSize = 1200;
constexpr uint32_t kSliceSize = 240;

// Slice bytes never contain zero, so no start code appears inside a NAL unit.
void AppendNal(std::vector<uint8_t>* out, uint8_t header, uint32_t size, uint32_t seed) {
  out->insert(out->end(), kStartCode, kStartCode + sizeof(kStartCode));
  out->push_back(header);
  // Values run from 1 to 251; index 0 starts 1, 2, 3 and index 1 starts 2, 3, 4.
  for (uint32_t i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>(1 + (seed + i) % 251));
}

}  // namespace

// A GOP length of 0 becomes 1, since Make divides by it; each frame is then a key frame.
CFrameGenerator::CFrameGenerator(uint32_t gopLength, uint32_t startSeconds, uint32_t stepMs)
    : m_dwGopLength(gopLength ? gopLength : 1), m_dwStartSeconds(startSeconds), m_dwStepMs(stepMs) {}

void CFrameGenerator::Make(uint32_t index, GeneratedFrame* frame) const {
  const uint32_t position = index % m_dwGopLength;
  // With a GOP of 5 the types run 0, 1, 2, 1, 2.
  frame->dwFrameType = position == 0 ? 0 : (position % 2 == 1 ? 1 : 2);

  std::vector<uint8_t>& bytes = frame->bytes;
  bytes.assign(kFramePrefixSize, 0);
  if (frame->dwFrameType == 0) {
    AppendNal(&bytes, kNalSps, 8, index);
    AppendNal(&bytes, kNalPps, 4, index);
    AppendNal(&bytes, kNalIdr, kKeySliceSize, index);
  } else {
    AppendNal(&bytes, frame->dwFrameType == 1 ? kNalReference : kNalNonReference, kSliceSize, index);
  }
  // A key frame's body is 13 + 9 + 1205 = 1227 bytes, counting 5 for each start code and header.
  frame->dwBodyLength = static_cast<uint32_t>(bytes.size() - kFramePrefixSize);

  const uint64_t ms = uint64_t{m_dwStartSeconds} * 1000 + uint64_t{index} * m_dwStepMs;
  WriteFramePrefix(bytes.data(), frame->dwBodyLength, frame->dwFrameType, index, static_cast<uint32_t>(ms / 1000),
                   static_cast<uint16_t>(ms % 1000));
}

}  // namespace vvtksim
