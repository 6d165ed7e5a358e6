#include "sim/CAnnexBSplitter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TestClips.h"
#include "FileBytes.h"

namespace sdksim {
namespace {


char PictType(AccessUnitKind kind) {
  return kind == AccessUnitKind::Key ? 'I' : kind == AccessUnitKind::Reference ? 'P' : 'B';
}

// Feeding the clip in blocks of every size gives exactly ffprobe's frames:
// same count and order, same offsets and sizes, key frames and references.
class SplitterOnClip : public ::testing::TestWithParam<size_t> {};

TEST_P(SplitterOnClip, MatchesFfprobe) {
  std::vector<uint8_t> clip = ReadFileBytes(TestClipPath());
  std::vector<ClipFrame> expected = TestClipFrames();
  ASSERT_FALSE(clip.empty());
  ASSERT_EQ(expected.size(), 250u);

  CAnnexBSplitter splitter;
  std::vector<AccessUnit> units;
  AccessUnit unit;
  for (size_t at = 0; at < clip.size(); at += GetParam()) {
    splitter.Push(clip.data() + at, std::min(GetParam(), clip.size() - at));
    while (splitter.Pop(unit)) {
      units.push_back(unit);
    }
  }
  EXPECT_LT(units.size(), expected.size()) << "the last unit waits for the end of the stream";
  splitter.Flush();
  while (splitter.Pop(unit)) {
    units.push_back(unit);
  }
  ASSERT_EQ(units.size(), expected.size());
  uint64_t pos = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pos, expected[i].qwPos);
    EXPECT_EQ(units[i].bytes.size(), expected[i].dwSize);
    EXPECT_EQ(units[i].kind == AccessUnitKind::Key, expected[i].bKey);
    EXPECT_EQ(PictType(units[i].kind), expected[i].cPictType);
    EXPECT_TRUE(std::equal(units[i].bytes.begin(), units[i].bytes.end(), clip.begin() + pos));
    pos += units[i].bytes.size();
  }
  EXPECT_EQ(pos, clip.size());
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SplitterOnClip, ::testing::Values(1, 2, 3, 5, 188, 4096, 1 << 30));

// Fed one access unit at a time, as a camera sends them, each unit comes
// out as soon as the first bytes of the next one are in, not a unit later.
TEST(CAnnexBSplitter, AUnitComesOutWhenTheNextOneBegins) {
  std::vector<uint8_t> clip = ReadFileBytes(TestClipPath());
  std::vector<ClipFrame> frames = TestClipFrames();
  ASSERT_GT(frames.size(), 10u);
  CAnnexBSplitter splitter;
  AccessUnit unit;
  size_t popped = 0;
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* frame = clip.data() + frames[i].qwPos;
    // The start code and the first two bytes of the unit's first NAL unit.
    constexpr size_t kHead = 6;
    splitter.Push(frame, kHead);
    while (splitter.Pop(unit)) ++popped;
    EXPECT_EQ(i, popped);
    splitter.Push(frame + kHead, frames[i].dwSize - kHead);
    while (splitter.Pop(unit)) ++popped;
    EXPECT_EQ(i, popped);
  }
}

// Bytes that hold no start code, or one NAL unit that goes on and on, cost
// the search their length once, however small the blocks they come in.
TEST(CAnnexBSplitter, TheSearchGoesOnWhereItEnded) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
  };
  const Case cases[] = {{"NoStartCode", {}}, {"OneLongNalUnit", {0, 0, 0, 1, 0x41, 0x9A}}};
  constexpr size_t kTotal = 1 << 20;
  constexpr size_t kBlock = 1024;
  const std::vector<uint8_t> block(kBlock, 0x55);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAnnexBSplitter splitter;
    splitter.Push(c.head.data(), c.head.size());
    for (size_t at = 0; at < kTotal; at += kBlock) splitter.Push(block.data(), block.size());
    EXPECT_EQ(kTotal + c.head.size(), splitter.PendingBytes());
    EXPECT_LE(splitter.ExaminedBytes(), kTotal + 4 * (kTotal / kBlock) + 16);
  }
}

std::vector<uint8_t> Nal(uint8_t header, std::initializer_list<uint8_t> payload) {
  std::vector<uint8_t> nal = {0, 0, 0, 1, header};
  nal.insert(nal.end(), payload);
  return nal;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST(CAnnexBSplitter, SlicesOfOnePictureStayTogether) {
  // Two slices of one P picture (the second does not start at macroblock 0),
  // then the first slice of the next picture.
  std::vector<uint8_t> stream = Concat({Nal(0x41, {0x9A, 0x11}), Nal(0x41, {0x40, 0x22}), Nal(0x01, {0x9E, 0x33}),
                                        Nal(0x09, {0xF0}), Nal(0x0B, {})});
  CAnnexBSplitter splitter;
  splitter.Push(stream.data(), stream.size());
  AccessUnit unit;
  ASSERT_TRUE(splitter.Pop(unit));
  EXPECT_EQ(unit.kind, AccessUnitKind::Reference);
  EXPECT_EQ(unit.bytes, Concat({Nal(0x41, {0x9A, 0x11}), Nal(0x41, {0x40, 0x22})}));
  ASSERT_TRUE(splitter.Pop(unit));
  EXPECT_EQ(unit.kind, AccessUnitKind::NonReference);
  EXPECT_EQ(unit.bytes, Nal(0x01, {0x9E, 0x33}));
  EXPECT_FALSE(splitter.Pop(unit));
}

TEST(CAnnexBSplitter, EndOfStreamCompletesTheUnitAndIsDropped) {
  std::vector<uint8_t> stream = Concat({Nal(0x67, {0x4D}), Nal(0x68, {0xEE}), Nal(0x65, {0x88, 0x01}),
                                        Nal(0x0B, {}), Nal(0x0B, {})});
  CAnnexBSplitter splitter;
  splitter.Push(stream.data(), stream.size());
  AccessUnit unit;
  ASSERT_TRUE(splitter.Pop(unit));
  EXPECT_EQ(unit.kind, AccessUnitKind::Key);
  EXPECT_EQ(unit.bytes.size(), stream.size() - 10);
  splitter.Flush();
  EXPECT_FALSE(splitter.Pop(unit));
  EXPECT_EQ(splitter.PendingBytes(), 0u);
}

TEST(CAnnexBSplitter, BytesWithoutStartCodeAreHeldNotLost) {
  CAnnexBSplitter splitter;
  std::vector<uint8_t> garbage(1000, 0x55);
  splitter.Push(garbage.data(), garbage.size());
  EXPECT_EQ(splitter.PendingBytes(), 1000u);
  AccessUnit unit;
  splitter.Flush();
  EXPECT_FALSE(splitter.Pop(unit));
}

}  // namespace
}  // namespace sdksim
