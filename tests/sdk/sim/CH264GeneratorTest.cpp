#include "sim/CH264Generator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/CAnnexBSplitter.h"

namespace sdksim {
namespace {

// The generated stream splits back into the units it was made of, in the
// GOP pattern I P B B P B B ..., with parameter sets only before key frames.
TEST(CH264Generator, StreamSplitsBackIntoItsUnits) {
  CH264Generator generator(640, 480, 10, 2);
  std::vector<AccessUnit> made(25);
  std::vector<uint8_t> stream;
  for (AccessUnit& unit : made) {
    ASSERT_TRUE(generator.Next(unit));
    stream.insert(stream.end(), unit.bytes.begin(), unit.bytes.end());
  }
  CAnnexBSplitter splitter;
  splitter.Push(stream.data(), stream.size());
  splitter.Flush();
  const char pattern[] = "IPBBPBBPBB";
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    AccessUnit unit;
    ASSERT_TRUE(splitter.Pop(unit));
    EXPECT_EQ(unit.bytes, made[i].bytes);
    EXPECT_EQ(unit.kind, made[i].kind);
    char expected = pattern[i % 10];
    EXPECT_EQ(unit.kind, expected == 'I' ? AccessUnitKind::Key
                         : expected == 'P' ? AccessUnitKind::Reference
                                           : AccessUnitKind::NonReference);
    bool hasSps = unit.bytes.size() > 4 && (unit.bytes[4] & 0x1F) == 7;
    EXPECT_EQ(hasSps, expected == 'I');
  }
  EXPECT_NE(made[1].bytes, made[4].bytes) << "frames differ from each other";
}

// A player shows what the generator makes: ffmpeg decodes every picture,
// without an error, to the key pictures' pattern. (The cross build's
// tests cannot run the build machine's ffmpeg.)
TEST(CH264Generator, FfmpegDecodesEveryPicture) {
#if defined(_WIN32)
  GTEST_SKIP() << "ffmpeg runs on the build machine only";
#else
  constexpr uint32_t kWidth = 176, kHeight = 144, kFrames = 25;
  CH264Generator generator(kWidth, kHeight, 10, 2);
  const std::string stream = testing::TempDir() + "generator.h264";
  const std::string pictures = testing::TempDir() + "generator.yuv";
  {
    std::ofstream file(stream, std::ios::binary);
    AccessUnit unit;
    for (uint32_t i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(generator.Next(unit));
      file.write(reinterpret_cast<const char*>(unit.bytes.data()), static_cast<std::streamsize>(unit.bytes.size()));
    }
  }
  const std::string command = std::string(ZEMRIX_FFMPEG) + " -nostdin -v error -xerror -f h264 -i " + stream +
                              " -f rawvideo -pix_fmt yuv420p -y " + pictures + " 2>&1";
  FILE* run = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, run);
  std::string errors;
  char line[256];
  while (std::fgets(line, sizeof line, run)) errors += line;
  EXPECT_EQ(0, pclose(run)) << errors;
  EXPECT_EQ("", errors);
  std::ifstream file(pictures, std::ios::binary);
  const std::string yuv((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t picture = size_t{kWidth} * kHeight * 3 / 2;
  ASSERT_EQ(picture * kFrames, yuv.size());
  // The first key picture: macroblock (x, y) has luma 32 + 12 (x + y); the
  // pictures after it repeat it.
  EXPECT_EQ(32, static_cast<uint8_t>(yuv[0]));
  EXPECT_EQ(44, static_cast<uint8_t>(yuv[16]));
  EXPECT_EQ(56, static_cast<uint8_t>(yuv[16 * kWidth + 16]));
  EXPECT_EQ(96, static_cast<uint8_t>(yuv[size_t{kWidth} * kHeight]));  // Cb
  EXPECT_EQ(yuv.substr(0, picture), yuv.substr(picture, picture));
  std::remove(stream.c_str());
  std::remove(pictures.c_str());
#endif
}

}  // namespace
}  // namespace sdksim
