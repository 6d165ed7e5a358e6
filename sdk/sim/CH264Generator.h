#pragma once
// Endless H.264 stream for cameras without a clip: every GOP is an IDR
// access unit (with SPS and PPS) and then reference (P) pictures, each
// followed by non-reference (B) pictures, in decode order. It decodes: key
// pictures are made of I_PCM macroblocks (a pattern that moves from key
// picture to key picture), the others skip every macroblock.
#include <cstdint>

#include "sim/IFrameSource.h"

namespace sdksim {

class CH264Generator : public IFrameSource {
 public:
  CH264Generator(uint32_t width, uint32_t height, uint32_t gopLength = 50, uint32_t bFrames = 2);
  bool Next(AccessUnit& unit) override;

 private:
  void AppendParameterSets(std::vector<uint8_t>& out) const;
  void AppendSlice(AccessUnitKind kind, std::vector<uint8_t>& out) const;

  uint32_t m_dwWidthMbs;
  uint32_t m_dwHeightMbs;
  uint32_t m_dwCropBottom;  // in chroma rows (two luma rows)
  uint32_t m_dwGopLength;
  uint32_t m_dwBFrames;
  uint32_t m_dwIndex = 0;   // position in the GOP, decode order
  uint32_t m_dwFrameNum = 0;
  uint32_t m_dwCount = 0;   // access units made so far
};

}  // namespace sdksim
