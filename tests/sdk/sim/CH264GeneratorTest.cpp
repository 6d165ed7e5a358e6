#include "sim/CH264Generator.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sdksim
