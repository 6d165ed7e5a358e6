#pragma once
// The H.264 clips that the build makes for the tests, and ffprobe's view of
// them (tests/support/MakeTestClip.cmake).
#include <cstdint>
#include <string>
#include <vector>

struct ClipFrame {
  bool bKey;          // a key frame (IDR)
  char cPictType;     // 'I', 'P' or 'B'
  uint64_t qwPos;     // offset of the frame's access unit in the file
  uint32_t dwSize;    // size of that access unit
};

// 10 s of testsrc2, 704 x 576 (DVR resolution code 3) at 25 frames per
// second, H.264 Annex B, GOP 50, two non-reference B-frames between
// reference frames.
std::string TestClipPath();
constexpr uint16_t kTestClipWidth = 704;
constexpr uint16_t kTestClipHeight = 576;
// ffprobe's frames of TestClipPath() in file (decode) order; empty when the
// list cannot be read.
std::vector<ClipFrame> TestClipFrames();
