#include <gtest/gtest.h>

#include <vector>

#include "sim/CBitWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Nal(const Bytes& payload) {
  sdksim::CBitWriter writer;
  for (uint8_t b : payload) writer.Byte(b);
  Bytes out;
  writer.AppendNal(0x65, out);
  return out;
}

// Two zeros followed by 0 to 3 get an emulation prevention byte; the zeros
// count again from the escaped byte on.
TEST(CBitWriter, EscapesEveryStartCodePrefix) {
  const struct {
    Bytes payload;
    Bytes escaped;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 3, 0}},
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
      {{7, 0, 0, 2, 9, 0, 0}, {7, 0, 0, 3, 2, 9, 0, 0}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Bytes expected = {0, 0, 0, 1, 0x65};
    expected.insert(expected.end(), c.escaped.begin(), c.escaped.end());
    EXPECT_EQ(expected, Nal(c.payload));
  }
}

// Repeated bytes off a byte boundary keep their bit position.
TEST(CBitWriter, RepeatOffTheByteBoundary) {
  sdksim::CBitWriter aligned;
  aligned.Repeat(0xA5, 3);
  sdksim::CBitWriter shifted;
  shifted.Bits(1, 1);
  shifted.Repeat(0xA5, 2);
  shifted.Trailing();
  Bytes a, s;
  aligned.AppendNal(0x01, a);
  shifted.AppendNal(0x01, s);
  EXPECT_EQ((Bytes{0, 0, 0, 1, 0x01, 0xA5, 0xA5, 0xA5}), a);
  // 1 10100101 10100101, the trailing 1, zero bits: D2 D2 C0
  EXPECT_EQ((Bytes{0, 0, 0, 1, 0x01, 0xD2, 0xD2, 0xC0}), s);
}

}  // namespace
