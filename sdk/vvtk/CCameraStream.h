#pragma once
// The frames one broker connection streams: H.264 access units from a clip
// or, without one, from the shared generator, each behind the frame prefix,
// with timestamps advancing by a fixed step.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/AccessUnit.h"
#include "sim/IFrameSource.h"

namespace vvtksim {

struct StreamPlan {
  uint32_t dwWidth = 0;
  uint32_t dwHeight = 0;
  uint32_t dwCropRight = 0;
  uint32_t dwCropBottom = 0;
  uint32_t dwFrameCount = 0;
  uint32_t dwFrameIntervalMs = 0;
  uint32_t dwGopLength = 1;
  uint32_t dwStartSeconds = 0;
  uint32_t dwTimestampStepMs = 0;
  std::string clip;  // empty: the generator
  bool bLoop = false;
};

struct StreamFrame {
  std::vector<uint8_t> bytes;  // prefix, then access unit
  uint32_t dwBodyLength = 0;
  uint32_t dwFrameType = 0;
};

class CCameraStream {
 public:
  // False when the plan's clip cannot be read.
  bool Open(const StreamPlan& plan);
  // The next frame into `frame` (its buffer is reused); false when the
  // source has no more.
  bool Next(StreamFrame* frame);

 private:
  std::unique_ptr<sdksim::IFrameSource> m_source;
  sdksim::AccessUnit m_unit;
  uint32_t m_dwIndex = 0;
  uint32_t m_dwStartSeconds = 0;
  uint32_t m_dwStepMs = 0;
};

}  // namespace vvtksim
