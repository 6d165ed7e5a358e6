/*
 * Checks that a view over a 40-byte header reads and writes each field in place, that a setter
 * leaves neighbouring bits alone, and which headers count as valid. The tests build a Header, lay
 * a CPacketView over its bytes, call setters and then compare the raw array, so the array is the
 * state that view and test share. The table-driven part copies the same default header into a
 * larger block, applies one change through the view and expects the member and the free
 * IsValidPacket to agree.
 */
#include "buffer/CPacketView.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Header = std::array<uint8_t, 40>;

// The header BuildFromPayload writes: version 2, extension, length 6 words,
// SourceId all ones, every other byte zero.
Header DefaultHeader() {
  Header h{};
  // 0x90 is binary 1001 0000: version 2 in the top two bits, padding bit 0x20 clear, extension bit
  // 0x10 set, CSRC count 0 in the low four bits.
  h[0] = 0x90;
  // The low byte of a length in network order. Six words of 4 bytes are 24 bytes, which with the
  // 16 bytes before them make up the 40-byte header.
  h[15] = 6;
  // SourceId is not contiguous: its low half sits in bytes 16 to 19 and its high half in bytes 36
  // to 39.
  for (int i : {16, 17, 18, 19, 36, 37, 38, 39}) h[i] = 0xFF;
  return h;
}

TEST(CPacketView, EveryFieldLandsAtItsOffsetInItsByteOrder) {
  Header h = DefaultHeader();
  CPacketView view(h.data(), h.size());
  view.SetMarker(true);
  view.SetPayloadType(96);
  view.SetSequenceNumber(0x1234);
  view.SetTimestamp(0x01020304);
  view.SetSsrc(0x0A0B0C0D);
  view.SetFrameType(1);
  view.SetReservedBits(2);
  // The low half is passed first, so the combined value read back below is 0x5566778811223344.
  view.SetSourceId(0x11223344, 0x55667788);
  view.SetTotalPacket(0x0102);
  view.SetPacketSeq(0x0304);
  view.SetIsFragment(true);
  view.SetIsDroppable(true);
  view.SetBitType(2);
  view.SetSubSeqInGop(7);
  view.SetCPacketNum(3);
  view.SetFrameSeq(0x0A0B0C0D);
  view.SetFrameSize(0x0280, 0x01E0);

  // Several fields share a byte: 0xE0 is the marker bit 0x80 plus 96 (0x60), 0x60 in byte 12 is 1
  // << 6 plus 2 << 4, and the flags value 0x03 is fragment 0x01 plus droppable 0x02. Byte order
  // also changes from field to field, so a new field needs its own entry here; the getters alone
  // would not reveal a wrong order that the setter shares.
  const Header expected = {
      0x90, 0xE0, 0x12, 0x34,              // V=2 X=1, M=1 PT=96, sequence (network order)
      0x01, 0x02, 0x03, 0x04,              // timestamp
      0x0A, 0x0B, 0x0C, 0x0D,              // ssrc
      0x60, 0x00, 0x00, 0x06,              // FrameType 1, ReservedBits 2; extension length
      0x11, 0x22, 0x33, 0x44,              // SourceId low half (network order)
      0x02, 0x01, 0x04, 0x03,              // TotalPacket, PacketSeq (little-endian)
      0x03, 0x02, 0x07, 0x03,              // flags, BitType, SubSeqInGop, CPacketNum
      0x0D, 0x0C, 0x0B, 0x0A,              // FrameSeq (little-endian)
      0x80, 0x02, 0xE0, 0x01,              // width, height (little-endian)
      0x55, 0x66, 0x77, 0x88,              // SourceId high half (network order)
  };
  EXPECT_EQ(expected, h);

  EXPECT_EQ(1, view.GetMarker());
  EXPECT_EQ(96, view.GetPayloadType());
  EXPECT_EQ(0x1234, view.GetSequenceNumber());
  EXPECT_EQ(0x01020304u, view.GetTimestamp());
  EXPECT_EQ(0x0A0B0C0Du, view.GetSsrc());
  EXPECT_EQ(1, view.GetFrameType());
  EXPECT_EQ(2, view.GetReservedBits());
  EXPECT_EQ(0x5566778811223344ull, view.GetSourceId());
  EXPECT_EQ(0x0102, view.GetTotalPacket());
  EXPECT_EQ(0x0304, view.GetPacketSeq());
  EXPECT_EQ(1, view.GetIsFragment());
  EXPECT_EQ(1, view.GetIsDroppable());
  EXPECT_EQ(2, view.GetBitType());
  EXPECT_EQ(7, view.GetSubSeqInGop());
  EXPECT_EQ(3, view.GetCPacketNum());
  EXPECT_EQ(0x0A0B0C0Du, view.GetFrameSeq());
  uint16_t width = 0, height = 0;
  view.GetFrameSize(&width, &height);
  EXPECT_EQ(0x0280, width);
  EXPECT_EQ(0x01E0, height);
  EXPECT_EQ(2, view.GetVersion());
  EXPECT_EQ(1, view.GetExtension());
  EXPECT_EQ(6, view.GetExtensionLength());
}

// Small values make the two byte orders easy to tell apart: 258 is 0x0102 and is stored as 2, 1,
// 0, 0, while the halves of SourceId end in their low byte. The last check combines the halves as
// high * 2^32 + low, here 8589934593.
TEST(CPacketView, SourceIdFrameSeqAndTotalPacketBytes) {
  Header h = DefaultHeader();
  CPacketView view(h.data(), h.size());
  view.SetSourceId(1, 2);
  view.SetFrameSeq(258);
  view.SetTotalPacket(5);
  EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 1}), (std::array<uint8_t, 4>{h[16], h[17], h[18], h[19]}));
  EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 2}), (std::array<uint8_t, 4>{h[36], h[37], h[38], h[39]}));
  EXPECT_EQ((std::array<uint8_t, 4>{2, 1, 0, 0}), (std::array<uint8_t, 4>{h[28], h[29], h[30], h[31]}));
  EXPECT_EQ((std::array<uint8_t, 2>{5, 0}), (std::array<uint8_t, 2>{h[20], h[21]}));
  EXPECT_EQ(2 * (uint64_t{1} << 32) + 1, view.GetSourceId());
}

TEST(CPacketView, BitFieldSettersMaskTheirValueAndKeepTheirNeighbours) {
  Header h = DefaultHeader();
  CPacketView view(h.data(), h.size());
  view.SetMarker(true);
  // 200 is 0xC8, whose top bit lies where the marker is. The marker is set first, and cleared
  // later, to show that neither setter disturbs the other field.
  view.SetPayloadType(200);  // low 7 bits: 72
  EXPECT_EQ(72, view.GetPayloadType());
  EXPECT_EQ(1, view.GetMarker());
  view.SetMarker(false);
  EXPECT_EQ(72, view.GetPayloadType());

  h[12] = 0x0F;  // bits below the two fields must survive
  view.SetFrameType(0xFE);    // low 2 bits: 2
  view.SetReservedBits(0x05); // low 2 bits: 1
  // 2 << 6 gives 0x80, 1 << 4 gives 0x10, and with the untouched 0x0F the byte becomes 0x9F.
  EXPECT_EQ(0x9F, h[12]);
  EXPECT_EQ(2, view.GetFrameType());
  EXPECT_EQ(1, view.GetReservedBits());

  // Byte 24 starts at zero. Each flag is switched on while the other is switched off, so a setter
  // that wrote the whole byte or the wrong bit would show.
  view.SetIsDroppable(true);
  view.SetIsFragment(false);
  EXPECT_EQ(0x02, h[24]);
  view.SetIsFragment(true);
  view.SetIsDroppable(false);
  EXPECT_EQ(0x01, h[24]);

  view.SetCsrcCount(0x1F);  // low 4 bits
  EXPECT_EQ(0x9F, h[0]);
  view.SetPadding(true);
  view.SetVersion(1);
  // Padding adds 0x20 to 0x9F, giving 0xBF; version 1 then replaces the top two bits 10 by 01,
  // which leaves 0x7F.
  EXPECT_EQ(0x7F, h[0]);
}

TEST(CPacketView, ShortOrNullBlockIsInvalidAndUntouched) {
  // One byte short of the header. The fill is not zero, so that the zeros returned by the getters
  // below cannot come from the block itself.
  std::vector<uint8_t> block(39, 0xAB);
  CPacketView view(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_FALSE(view.IsValid());
  EXPECT_FALSE(view.IsValidPacket());

  view.SetMarker(true);
  view.SetPayloadType(96);
  view.SetSequenceNumber(1);
  view.SetTimestamp(1);
  view.SetSsrc(1);
  view.SetFrameType(0);
  view.SetReservedBits(0);
  view.SetSourceId(1, 2);
  view.SetTotalPacket(1);
  view.SetPacketSeq(1);
  view.SetIsFragment(false);
  view.SetIsDroppable(false);
  view.SetBitType(1);
  view.SetSubSeqInGop(1);
  view.SetCPacketNum(1);
  view.SetFrameSeq(1);
  view.SetFrameSize(1, 1);
  view.SetVersion(0);
  view.SetPadding(true);
  view.SetExtension(false);
  view.SetCsrcCount(3);
  view.SetExtensionLength(1);
  EXPECT_EQ(std::vector<uint8_t>(39, 0xAB), block);

  EXPECT_EQ(0, view.GetMarker());
  EXPECT_EQ(0, view.GetPayloadType());
  EXPECT_EQ(0, view.GetSequenceNumber());
  EXPECT_EQ(0u, view.GetTimestamp());
  EXPECT_EQ(0u, view.GetSsrc());
  EXPECT_EQ(0, view.GetFrameType());
  EXPECT_EQ(0, view.GetReservedBits());
  EXPECT_EQ(0u, view.GetSourceId());
  EXPECT_EQ(0, view.GetTotalPacket());
  EXPECT_EQ(0, view.GetPacketSeq());
  EXPECT_EQ(0, view.GetIsFragment());
  EXPECT_EQ(0, view.GetIsDroppable());
  EXPECT_EQ(0, view.GetBitType());
  EXPECT_EQ(0, view.GetSubSeqInGop());
  EXPECT_EQ(0, view.GetCPacketNum());
  EXPECT_EQ(0u, view.GetFrameSeq());
  EXPECT_EQ(0, view.GetVersion());
  EXPECT_EQ(0, view.GetPadding());
  EXPECT_EQ(0, view.GetExtension());
  EXPECT_EQ(0, view.GetCsrcCount());
  EXPECT_EQ(0, view.GetExtensionLength());
  // The starting value 9 shows that GetFrameSize writes zeros to its outputs on an invalid view
  // instead of leaving them as they were.
  uint16_t width = 9, height = 9;
  view.GetFrameSize(&width, &height);
  EXPECT_EQ(0, width);
  EXPECT_EQ(0, height);

  Header h = DefaultHeader();
  EXPECT_FALSE(CPacketView(nullptr, 40).IsValid());
  CPacketView reattached(h.data(), h.size());
  EXPECT_TRUE(reattached.IsValid());
  // Attach replaces both block and size, so a view that was valid becomes invalid. GetSourceId
  // then gives 0 although the bytes in h are still all ones.
  reattached.Attach(h.data(), 39);
  EXPECT_FALSE(reattached.IsValid());
  EXPECT_EQ(0u, reattached.GetSourceId());
  EXPECT_FALSE(IsValidPacket(nullptr, 100));
  EXPECT_FALSE(IsValidPacket(h.data(), 39));
  EXPECT_TRUE(IsValidPacket(h.data(), 40));
}

// One change to a valid default header and the verdict expected after it. The name becomes the
// suffix of the test's name, so it must be unique and made of characters GoogleTest accepts there.
struct ValidityCase {
  const char* name;
  std::function<void(CPacketView&)> change;
  bool valid;
};

class IsValidPacketTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(IsValidPacketTest, ChecksVersionFlagsPayloadTypeExtensionAndSource) {
  // The 40-byte header is followed by 20 zero bytes, so validity is also checked on a block longer
  // than the header.
  std::vector<uint8_t> block(60, 0);
  std::memcpy(block.data(), DefaultHeader().data(), 40);
  CPacketView view(block.data(), static_cast<uint32_t>(block.size()));
  GetParam().change(view);
  EXPECT_EQ(GetParam().valid, view.IsValidPacket());
  EXPECT_EQ(GetParam().valid, IsValidPacket(block.data(), static_cast<uint32_t>(block.size())));
}

// Payload types are tested on both sides of the refused range: 71 and 77 pass, 72 and 76 fail. 200
// fails because the setter masks it to 72. SourceId is refused only when both halves are zero,
// hence the two cases with one half set.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsValidPacketTest,
    ::testing::Values(
        ValidityCase{"Default", [](CPacketView&) {}, true},
        ValidityCase{"Version1", [](CPacketView& v) { v.SetVersion(1); }, false},
        ValidityCase{"Version3", [](CPacketView& v) { v.SetVersion(3); }, false},
        ValidityCase{"Padding", [](CPacketView& v) { v.SetPadding(true); }, false},
        ValidityCase{"NoExtension", [](CPacketView& v) { v.SetExtension(false); }, false},
        ValidityCase{"Csrc", [](CPacketView& v) { v.SetCsrcCount(1); }, false},
        ValidityCase{"PayloadType71", [](CPacketView& v) { v.SetPayloadType(71); }, true},
        ValidityCase{"PayloadType72", [](CPacketView& v) { v.SetPayloadType(72); }, false},
        ValidityCase{"PayloadType76", [](CPacketView& v) { v.SetPayloadType(76); }, false},
        ValidityCase{"PayloadType77", [](CPacketView& v) { v.SetPayloadType(77); }, true},
        ValidityCase{"PayloadType200", [](CPacketView& v) { v.SetPayloadType(200); }, false},
        ValidityCase{"ExtensionLength5", [](CPacketView& v) { v.SetExtensionLength(5); }, false},
        ValidityCase{"SourceZero", [](CPacketView& v) { v.SetSourceId(0, 0); }, false},
        ValidityCase{"SourceLowOnly", [](CPacketView& v) { v.SetSourceId(1, 0); }, true},
        ValidityCase{"SourceHighOnly", [](CPacketView& v) { v.SetSourceId(0, 1); }, true},
        ValidityCase{"MarkerSet", [](CPacketView& v) { v.SetMarker(true); }, true}),
    [](const ::testing::TestParamInfo<ValidityCase>& param) { return param.param.name; });

}  // namespace
