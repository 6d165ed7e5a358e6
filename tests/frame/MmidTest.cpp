/*
 * Checks the text form of a two-part id: hexadecimal groups, high part first, read leniently and
 * written with eight digits each.
 */
#include "frame/Mmid.h"

#include <gtest/gtest.h>

struct MmidCase {
  const char* text;
  uint32_t high;
  uint32_t low;
};

class MmidParse : public ::testing::TestWithParam<MmidCase> {};

TEST_P(MmidParse, ReadsHighGroupFirst) {
  Mmid id = ParseMmid(GetParam().text);
  EXPECT_EQ(GetParam().high, id.dwHigh);
  EXPECT_EQ(GetParam().low, id.dwLow);
}

// Reading stops at the first thing that does not fit and leaves the rest 0. In "zz-0000000b" the
// high group fails, so the low one stays 0 although it is well formed.
INSTANTIATE_TEST_SUITE_P(Texts, MmidParse,
                         ::testing::Values(MmidCase{"0000000a-0000000b", 10, 11},
                                           MmidCase{"DEADBEEF-00000001", 0xDEADBEEF, 1},
                                           MmidCase{"1-2", 1, 2},
                                           MmidCase{"123456789-1", 0x12345678, 0},  // ninth digit stops the read
                                           MmidCase{"0000000a", 10, 0},
                                           MmidCase{"zz-0000000b", 0, 0},
                                           MmidCase{"", 0, 0},
                                           MmidCase{nullptr, 0, 0}));

// The struct lists its low part first, the text its high part.
TEST(Mmid, FormatsZeroPaddedLowerCaseHighFirst) {
  EXPECT_EQ("0000000a-deadbeef", FormatMmid(Mmid{0xDEADBEEF, 10}));
  Mmid back = ParseMmid(FormatMmid(Mmid{0x1234, 0xABCDEF01}).c_str());
  EXPECT_EQ(0x1234u, back.dwLow);
  EXPECT_EQ(0xABCDEF01u, back.dwHigh);
}
