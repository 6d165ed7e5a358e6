/*
 * Checks the packet block, a 40-byte header with the payload behind it, and the calls that fill
 * and read it. A new packet has no usable header: BuildFromPayload writes a default one and
 * ParseFrom copies a block, and until 40 bytes are there the setters do nothing and the getters
 * read 0. The later tests cover the payload-type table behind GetMediaKind, the shared control
 * packet and the layout of CPacketBase, whose virtual table order and place as first base are part
 * of what callers may rely on.
 */
#include "buffer/CPacket.h"
#include "buffer/StreamRecord.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "frame/RefPtr.h"
#include "transport/ControlPacket.h"

namespace {

// Create returns the packet with one reference, which Adopt takes over. The plain RefPtr
// constructor would add a second, and the packet would not be freed.
RefPtr<CPacket> NewPacket() { return RefPtr<CPacket>::Adopt(CPacket::Create()); }

std::vector<uint8_t> Bytes(const CPacket& p) {
  std::vector<uint8_t> bytes(p.GetLength());
  // Starting the slice at kHeaderSize leaves the record's own header out, so the result is the
  // packet block alone.
  CopyRecordSlice(p, StreamRecord::kHeaderSize, p.GetLength(), bytes.data());
  return bytes;
}

TEST(CPacket, CreatedEmptyWithAnInvalidHeader) {
  RefPtr<CPacket> p = NewPacket();
  ASSERT_TRUE(p);
  EXPECT_EQ(0u, p->GetLength());
  EXPECT_EQ(nullptr, p->GetPayload());
  EXPECT_EQ(0u, p->GetPayloadLen());
  // There is no header to write into: the setter is ignored and the getter answers 0.
  p->SetFrameSeq(5);
  EXPECT_EQ(0u, p->GetFrameSeq());
  EXPECT_FALSE(p->IsValidPacket());
  EXPECT_EQ(MEDIA_KIND_AUDIO, p->GetMediaKind());  // counts as payload type 0
}

TEST(CPacket, BuildFromPayloadWritesTheDefaultHeaderThenThePayload) {
  RefPtr<CPacket> p = NewPacket();
  const uint8_t payload[] = {1, 2, 3};
  ASSERT_TRUE(p->BuildFromPayload(payload, sizeof payload));
  std::vector<uint8_t> expected(43, 0);
  expected[0] = 0x90;
  expected[15] = 6;
  // The two halves of the source ID, four bytes each, which is why GetSourceId reads all ones
  // below.
  for (int i : {16, 17, 18, 19, 36, 37, 38, 39}) expected[i] = 0xFF;
  expected[40] = 1;
  expected[41] = 2;
  expected[42] = 3;
  EXPECT_EQ(expected, Bytes(*p));
  ASSERT_EQ(3u, p->GetPayloadLen());
  // The payload is read in place from the shared buffer, not from a copy.
  EXPECT_EQ(p->GetSharedPayload()->Data(), p->GetPayload());
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, p->GetSourceId());
  EXPECT_TRUE(p->IsValidPacket());
}

TEST(CPacket, BuildAndParseIgnoreNullOrEmptyInput) {
  RefPtr<CPacket> p = NewPacket();
  const uint8_t payload[] = {7};
  ASSERT_TRUE(p->BuildFromPayload(payload, 1));
  // Differs from the default of 0, so a failing call that rebuilt the header first would be
  // noticed.
  p->SetFrameSeq(9);
  const std::vector<uint8_t> before = Bytes(*p);
  EXPECT_FALSE(p->BuildFromPayload(nullptr, 10));
  EXPECT_FALSE(p->BuildFromPayload(payload, 0));
  EXPECT_FALSE(p->ParseFrom(nullptr, 10));
  EXPECT_FALSE(p->ParseFrom(payload, 0));
  EXPECT_EQ(before, Bytes(*p));
  EXPECT_EQ(9u, p->GetFrameSeq());
}

TEST(CPacket, ExactlyFortyBytesHasNoPayload) {
  RefPtr<CPacket> source = NewPacket();
  const uint8_t payload[] = {7};
  source->BuildFromPayload(payload, 1);
  RefPtr<CPacket> p = NewPacket();
  // A bare header is a valid packet; its payload is null with length 0, not a pointer to the end
  // of the block.
  ASSERT_TRUE(p->ParseFrom(source->GetHeader(), 40));
  EXPECT_TRUE(p->IsValidPacket());
  EXPECT_EQ(nullptr, p->GetPayload());
  EXPECT_EQ(0u, p->GetPayloadLen());
}

TEST(CPacket, ParseFromCopiesTheBlock) {
  std::vector<uint8_t> block(50, 0);
  block[0] = 0x90;
  block[15] = 6;
  block[19] = 1;
  // The payload starts at offset 40, so this is payload byte 5. Offset 19, set above, is the
  // lowest byte of the source ID.
  block[45] = 0x77;
  RefPtr<CPacket> p = NewPacket();
  ASSERT_TRUE(p->ParseFrom(block.data(), static_cast<uint32_t>(block.size())));
  // Changing the caller's block after the call shows that the packet reads its own copy.
  block[45] = 0;
  block[19] = 0;
  EXPECT_EQ(50u, p->GetLength());
  EXPECT_EQ(0x77, p->GetPayload()[5]);
  EXPECT_EQ(1u, p->GetSourceId());
  EXPECT_TRUE(p->IsValidPacket());
}

TEST(CPacket, ShortBlockKeepsItsBytesButHasNoHeader) {
  const std::vector<uint8_t> block(39, 0x90);
  RefPtr<CPacket> p = NewPacket();
  // One byte short of a header, and ParseFrom still returns true. A caller that needs the fields
  // has to ask IsValidPacket as well.
  ASSERT_TRUE(p->ParseFrom(block.data(), 39));
  EXPECT_EQ(39u, p->GetLength());
  EXPECT_EQ(nullptr, p->GetPayload());
  // The source ID reaches up to offset 39, one past the end of this block, so the write has to be
  // skipped as a whole.
  p->SetSourceId(1, 1);
  p->SetSequenceNumber(3);
  EXPECT_EQ(block, Bytes(*p));
  EXPECT_EQ(0u, p->GetSourceId());
  EXPECT_EQ(0, p->GetPayloadType());
  EXPECT_FALSE(p->IsValidPacket());

  // A later valid block makes the header usable again.
  const uint8_t payload[] = {1};
  ASSERT_TRUE(p->BuildFromPayload(payload, 1));
  p->SetSequenceNumber(3);
  EXPECT_EQ(3, p->GetSequenceNumber());
}

TEST(CPacket, CopyHeaderFromKeepsPayloadAndLength) {
  const uint8_t big[100] = {0x55};
  const uint8_t small[2] = {0x11, 0x22};
  RefPtr<CPacket> from = NewPacket();
  from->BuildFromPayload(big, sizeof big);
  from->SetFrameSeq(77);
  from->SetPacketSeq(3);
  from->SetSourceId(5, 6);
  RefPtr<CPacket> to = NewPacket();
  to->BuildFromPayload(small, sizeof small);
  // The source is 140 bytes long and the target 42. Just the 40 header bytes move, so the target
  // keeps its length and its own two payload bytes.
  to->CopyHeaderFrom(*from);
  EXPECT_EQ(42u, to->GetLength());
  EXPECT_EQ(0, std::memcmp(from->GetHeader(), to->GetHeader(), 40));
  EXPECT_EQ(0x11, to->GetPayload()[0]);
  EXPECT_EQ(0x22, to->GetPayload()[1]);

  // Copying a packet's header onto itself must leave it intact.
  to->CopyHeaderFrom(*to);
  EXPECT_EQ(77u, to->GetFrameSeq());

  RefPtr<CPacket> empty = NewPacket();
  // A missing header on either side makes the copy do nothing: the empty packet does not gain one,
  // and FrameSeq 77 is not wiped out.
  empty->CopyHeaderFrom(*from);
  EXPECT_EQ(0u, empty->GetLength());
  to->CopyHeaderFrom(*empty);
  EXPECT_EQ(77u, to->GetFrameSeq());
}

TEST(CPacket, SequenceSsrcAndFragmentOutsideTheInterface) {
  const uint8_t payload[] = {1};
  RefPtr<CPacket> p = NewPacket();
  p->BuildFromPayload(payload, 1);
  // Multi-byte fields are stored high byte first: 0xABCD puts 0xAB at offset 2 and 0xCD at offset
  // 3.
  p->SetSequenceNumber(0xABCD);
  p->SetSsrc(0x01020304);
  p->SetIsFragment(true);
  EXPECT_EQ(0xAB, p->GetHeader()[2]);
  EXPECT_EQ(0xCD, p->GetHeader()[3]);
  EXPECT_EQ(0x01, p->GetHeader()[8]);
  EXPECT_EQ(0x04, p->GetHeader()[11]);
  EXPECT_EQ(0x01, p->GetHeader()[24]);
  EXPECT_EQ(0xABCD, p->GetSequenceNumber());
  EXPECT_EQ(0x01020304u, p->GetSsrc());
  EXPECT_EQ(1, p->GetIsFragment());
}

TEST(CPacket, InterfaceAccessorsReachTheHeader) {
  const uint8_t payload[] = {1};
  RefPtr<CPacket> p = NewPacket();
  p->BuildFromPayload(payload, 1);
  CPacketBase* base = p.Get();
  // Both pairs of frame type accessors work on the same field, the top two bits of byte 12: 3
  // shifted left by 6 is 0xC0.
  base->SetFrameTypeAlt(3);
  EXPECT_EQ(3, base->GetFrameType());
  EXPECT_EQ(3, base->GetFrameTypeAlt());
  EXPECT_EQ(0xC0, p->GetHeader()[12]);
  // The value passed in does not come back: Reserved2 gives 128 after 123.
  base->Reserved1(123);
  EXPECT_EQ(128.0f, base->Reserved2());
  EXPECT_EQ(2, base->AddRef());
  EXPECT_EQ(1, base->Release());
}

struct KindCase {
  uint8_t payloadType;
  MediaKind kind;
};

class MediaKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(MediaKindTest, PayloadTypeSelectsTheKind) {
  // The free function and the packet's own method are held to the same table, so they cannot drift
  // apart.
  EXPECT_EQ(GetParam().kind, GetMediaKind(GetParam().payloadType));
  const uint8_t payload[] = {1};
  RefPtr<CPacket> p = NewPacket();
  p->BuildFromPayload(payload, 1);
  p->SetPayloadType(GetParam().payloadType);
  EXPECT_EQ(GetParam().kind, p->GetMediaKind());
}

// The cases sit on the edges of the ranges: 8 is audio and 9 is not, 95 is audio and 96 video, 102
// is video and 103 other. A bound moved by one in GetMediaKind fails here.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaKindTest,
    ::testing::Values(KindCase{0, MEDIA_KIND_AUDIO}, KindCase{8, MEDIA_KIND_AUDIO},
                      KindCase{9, MEDIA_KIND_OTHER}, KindCase{16, MEDIA_KIND_CONTROL},
                      KindCase{31, MEDIA_KIND_OTHER}, KindCase{32, MEDIA_KIND_AUDIO},
                      KindCase{40, MEDIA_KIND_AUDIO}, KindCase{41, MEDIA_KIND_OTHER},
                      KindCase{94, MEDIA_KIND_OTHER}, KindCase{95, MEDIA_KIND_AUDIO},
                      KindCase{96, MEDIA_KIND_VIDEO}, KindCase{102, MEDIA_KIND_VIDEO},
                      KindCase{103, MEDIA_KIND_OTHER}, KindCase{127, MEDIA_KIND_OTHER}));

TEST(ControlPacket, OneControlPacketWithThirtyTwoBytesOfOnes) {
  CPacket* control = ControlPacket();
  ASSERT_NE(nullptr, control);
  EXPECT_EQ(control, ControlPacket());
  EXPECT_EQ(16, control->GetPayloadType());
  EXPECT_EQ(MEDIA_KIND_CONTROL, control->GetMediaKind());
  EXPECT_EQ(0, control->GetMarker());
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, control->GetSourceId());
  EXPECT_TRUE(control->IsValidPacket());
  ASSERT_EQ(32u, control->GetPayloadLen());
  EXPECT_EQ(std::vector<uint8_t>(32, 0xFF),
            std::vector<uint8_t>(control->GetPayload(), control->GetPayload() + 32));
  // Holders pair their references as with any packet; the packet stays.
  const int refs = control->AddRef();
  control->Release();
  {
    // Unlike Adopt, this constructor adds a reference, so the same probe reads one higher until
    // the block ends.
    RefPtr<CPacket> held(control);
    EXPECT_EQ(refs + 1, control->AddRef());
    control->Release();
  }
  EXPECT_EQ(refs, control->AddRef());
  control->Release();
  EXPECT_EQ(control, ControlPacket());
}

#if defined(__GNUC__) && !defined(__arm__) && !defined(__aarch64__)
// In the Itanium C++ ABI a pointer to a virtual member holds 1 + the byte
// offset of its slot in the table.
template <class Member>
std::ptrdiff_t Slot(Member member) {
  // The two words of such a member pointer: the function or slot value, then the adjustment to
  // this.
  struct Raw {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw;
  static_assert(sizeof(Member) == sizeof(Raw), "Itanium member pointer");
  // Copied bytewise, because reading the member pointer through a pointer to Raw would break the
  // aliasing rules.
  std::memcpy(&raw, &member, sizeof raw);
  // With 8-byte pointers a raw value of 17 gives (17 - 1) / 8 = 2, the slot of GetPayload.
  return static_cast<std::ptrdiff_t>((raw.ptr - 1) / sizeof(void*));
}

TEST(CPacketBase, OperationsKeepTheirTableSlots) {
  using B = CPacketBase;
  // Listed in table order. Code built against this interface calls by slot, so a virtual member
  // inserted or moved in CPacketBase shifts those behind it, and old callers would reach the wrong
  // function.
  const std::ptrdiff_t slots[] = {
      Slot(&B::AddRef),          Slot(&B::Release),         Slot(&B::GetPayload),
      Slot(&B::GetPayloadLen),   Slot(&B::Reserved1),       Slot(&B::Reserved2),
      Slot(&B::SetSourceId),     Slot(&B::GetSourceId),     Slot(&B::SetPayloadType),
      Slot(&B::GetPayloadType),  Slot(&B::SetTimestamp),    Slot(&B::GetTimestamp),
      Slot(&B::SetFrameSeq),     Slot(&B::GetFrameSeq),     Slot(&B::SetFrameType),
      Slot(&B::GetFrameType),    Slot(&B::SetSubSeqInGop),  Slot(&B::GetSubSeqInGop),
      Slot(&B::SetFrameTypeAlt), Slot(&B::GetFrameTypeAlt), Slot(&B::SetReservedBits),
      Slot(&B::GetReservedBits), Slot(&B::SetFrameSize),    Slot(&B::GetFrameSize),
      Slot(&B::SetMarker),       Slot(&B::GetMarker),       Slot(&B::SetBitType),
      Slot(&B::GetBitType),      Slot(&B::SetIsDroppable),  Slot(&B::GetIsDroppable),
      Slot(&B::SetPacketSeq),    Slot(&B::GetPacketSeq),    Slot(&B::SetTotalPacket),
      Slot(&B::GetTotalPacket),  Slot(&B::SetCPacketNum),   Slot(&B::GetCPacketNum),
  };
  // Has to come before the loop, which runs to a fixed 36 and would read past a shorter list.
  ASSERT_EQ(36u, sizeof slots / sizeof slots[0]);
  for (std::ptrdiff_t i = 0; i < 36; ++i) EXPECT_EQ(i, slots[i]) << "operation " << i;
}
#endif

TEST(CPacket, InterfaceIsTheFirstBase) {
  RefPtr<CPacket> p = NewPacket();
  // Compared as void* on purpose: comparing the typed pointers would convert the derived one to
  // its base first and succeed at any offset.
  EXPECT_EQ(static_cast<void*>(p.Get()), static_cast<void*>(static_cast<CPacketBase*>(p.Get())));
}

}  // namespace
