/*
 * Feeds address texts to InetAddr and compares the result, turned to host order, with a value from
 * the table. Besides four decimal parts it expects short forms, hexadecimal and octal; a text that
 * is refused, null included, gives kInetAddrNone.
 */
#include "platform/InetAddr.h"

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"

using namespace zemrix;

struct AddrCase {
  const char* text;
  uint32_t hostOrder;  // kInetAddrNone where the text is refused
};

class InetAddrTest : public ::testing::TestWithParam<AddrCase> {};

TEST_P(InetAddrTest, ReadsAsTheSocketsLibraryDoes) {
  const AddrCase& c = GetParam();
  uint32_t got = InetAddr(c.text);
  // The refusal value is compared as returned, without conversion.
  if (c.hostOrder == kInetAddrNone)
    EXPECT_EQ(kInetAddrNone, got);
  else
    EXPECT_EQ(c.hostOrder, NetToHost32(got));
}

INSTANTIATE_TEST_SUITE_P(Texts, InetAddrTest,
                         ::testing::Values(AddrCase{"192.168.1.64", 0xC0A80140u},
                                           AddrCase{"127.0.0.1", 0x7F000001u},
                                           AddrCase{"0.0.0.0", 0u},
                                           AddrCase{"10.1", 0x0A000001u},
                                           AddrCase{"10.1.2", 0x0A010002u},
                                           AddrCase{"0x7f.1", 0x7F000001u},
                                           AddrCase{"010.0.0.1", 0x08000001u},
                                           AddrCase{"3232235777", 0xC0A80101u},
                                           AddrCase{"256.0.0.1", kInetAddrNone},
                                           AddrCase{"1.2.3.4.5", kInetAddrNone},
                                           AddrCase{"1..2", kInetAddrNone},
                                           AddrCase{"camera.local", kInetAddrNone},
                                           AddrCase{"", kInetAddrNone},
                                           AddrCase{"09.1.1.1", kInetAddrNone},
                                           AddrCase{"4294967296", kInetAddrNone},
                                           AddrCase{nullptr, kInetAddrNone}));
