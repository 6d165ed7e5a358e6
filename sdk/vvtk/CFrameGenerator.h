#pragma once
// The built-in frame source of a simulated camera: small coded pictures in
// H.264 byte-stream shape (a key frame with parameter sets every GOP, then
// alternating reference and non-reference pictures), each behind the frame
// prefix, with timestamps advancing by a fixed step.
#include <cstdint>
#include <vector>

namespace vvtksim {

struct GeneratedFrame {
  std::vector<uint8_t> bytes;  // prefix, then coded picture
  uint32_t dwBodyLength = 0;
  uint32_t dwFrameType = 0;
};

class CFrameGenerator {
 public:
  CFrameGenerator(uint32_t gopLength, uint32_t startSeconds, uint32_t stepMs);

  // Frame number `index` of the stream, into `frame` (its buffer is reused).
  void Make(uint32_t index, GeneratedFrame* frame) const;

 private:
  uint32_t m_dwGopLength;
  uint32_t m_dwStartSeconds;
  uint32_t m_dwStepMs;
};

}  // namespace vvtksim
