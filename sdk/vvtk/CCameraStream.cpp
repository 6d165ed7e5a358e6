/*
 * Open picks the source and Next wraps each of its access units as a frame. Next makes room for
 * the prefix, appends the unit and then fills the prefix in. The index numbers the frames and
 * drives their timestamps.
 */
#include "CCameraStream.h"

#include "VvtkSim.h"
#include "sim/CClipSource.h"
#include "sim/CH264Generator.h"

namespace vvtksim {
namespace {

// One non-reference picture after each reference picture.
constexpr uint32_t kGeneratorBFrames = 1;

uint32_t FrameTypeOf(sdksim::AccessUnitKind kind) {
  switch (kind) {
    case sdksim::AccessUnitKind::Key:
      return 0;
    case sdksim::AccessUnitKind::Reference:
      return 1;
    case sdksim::AccessUnitKind::NonReference:
      break;
  }
  return 2;
}

}  // namespace

bool CCameraStream::Open(const StreamPlan& plan) {
  m_dwStartSeconds = plan.dwStartSeconds;
  m_dwStepMs = plan.dwTimestampStepMs;
  if (plan.clip.empty()) {
    m_source = std::make_unique<sdksim::CH264Generator>(plan.dwWidth, plan.dwHeight,
                                                        plan.dwGopLength ? plan.dwGopLength : 1, kGeneratorBFrames);
    return true;
  }
  auto clip = std::make_unique<sdksim::CClipSource>(plan.bLoop);
  // A failed load returns before m_source is replaced.
  if (!clip->Load(plan.clip)) return false;
  m_source = std::move(clip);
  return true;
}

bool CCameraStream::Next(StreamFrame* frame) {
  if (!m_source || !m_source->Next(m_unit)) return false;
  frame->dwFrameType = FrameTypeOf(m_unit.kind);
  frame->dwBodyLength = static_cast<uint32_t>(m_unit.bytes.size());
  // Drops the previous frame's body but keeps the buffer; the prefix bytes are written below.
  frame->bytes.resize(kFramePrefixSize);
  frame->bytes.insert(frame->bytes.end(), m_unit.bytes.begin(), m_unit.bytes.end());
  // Needs 64 bits, as milliseconds since a large start time overflow 32. Start 100, step 40 and
  // index 30 give 101200 ms: 101 s and 200 ms.
  const uint64_t ms = uint64_t{m_dwStartSeconds} * 1000 + uint64_t{m_dwIndex} * m_dwStepMs;
  WriteFramePrefix(frame->bytes.data(), frame->dwBodyLength, frame->dwFrameType, m_dwIndex,
                   static_cast<uint32_t>(ms / 1000), static_cast<uint16_t>(ms % 1000));
  ++m_dwIndex;
  return true;
}

}  // namespace vvtksim
