/*
 * Checks the 16- and 32-bit readers and writers for both byte orders, and the network order
 * conversions. Written bytes are compared with literals, so a write and a read that swap alike
 * still fail.
 */
#include "platform/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zemrix;

TEST(ByteOrder, FieldsLandInTheirByteOrder) {
  uint8_t b[4] = {};
  WriteBe32(b, 0x11223344u);
  EXPECT_EQ(0, std::memcmp(b, "\x11\x22\x33\x44", 4));
  EXPECT_EQ(0x11223344u, ReadBe32(b));
  WriteLe32(b, 0x11223344u);
  EXPECT_EQ(0, std::memcmp(b, "\x44\x33\x22\x11", 4));
  EXPECT_EQ(0x11223344u, ReadLe32(b));
  WriteBe16(b, 0xA1B2);
  EXPECT_EQ(0, std::memcmp(b, "\xA1\xB2", 2));
  EXPECT_EQ(0xA1B2, ReadBe16(b));
  WriteLe16(b, 0xA1B2);
  EXPECT_EQ(0, std::memcmp(b, "\xB2\xA1", 2));
  EXPECT_EQ(0xA1B2, ReadLe16(b));
}

TEST(ByteOrder, NetworkOrderConversionPutsHighByteFirstInMemory) {
  uint32_t v = HostToNet32(0x0A000001u);
  uint8_t b[4];
  // Copying the value out shows its layout in memory, whatever the host's own byte order is.
  std::memcpy(b, &v, 4);
  EXPECT_EQ(0, std::memcmp(b, "\x0A\x00\x00\x01", 4));
  EXPECT_EQ(0x0A000001u, NetToHost32(v));
  uint16_t s = HostToNet16(0x1F90);
  std::memcpy(b, &s, 2);
  EXPECT_EQ(0, std::memcmp(b, "\x1F\x90", 2));
}
