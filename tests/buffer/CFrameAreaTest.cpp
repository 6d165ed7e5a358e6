/*
 * Checks how one frame's packets are held between arrival and sending: PopFront gives them back by
 * PacketSeq, while StripDroppable and ReplaceWithStub shrink a frame that has not started. The
 * first successful PopFront marks the frame started, and from then on both reductions return 0. A
 * reduction also governs later AddPacket calls, which refuse what no longer belongs or adjust the
 * packet counts of what still fits. Byte totals and reference counts are checked beside the
 * results, since the area takes a reference on add and gives it up on removal.
 */
#include "buffer/CFrameArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestPackets.h"

namespace {

constexpr uint32_t kFrame = 42;

class CFrameAreaTest : public ::testing::Test {
 protected:
  // Frame 42 cut into four packets of 100 bytes, the last two droppable.
  void FillFourWithDroppableTail() {
    for (uint16_t seq = 0; seq < 4; ++seq) {
      RefPtr<CPacket> p = MakeFramePacket(
          {kFrame, seq, 100, 2, /*droppable=*/seq >= 2, /*totalPacket=*/4, /*cPacketNum=*/2});
      ASSERT_TRUE(area.AddPacket(p.Get()));
      packets.push_back(p);
    }
  }

  CFrameArea area{kFrame};
  // Second references, so that a test can read a packet's header and reference count after the
  // area has let it go.
  std::vector<RefPtr<CPacket>> packets;
};

TEST_F(CFrameAreaTest, HandsOutPacketsByPacketSeqAndCountsTheirBytes) {
  // Filed as 2, 0, 1 with lengths 52, 50 and 51, so arrival order cannot pass for PacketSeq order;
  // the total is 153.
  for (uint16_t seq : {2, 0, 1}) {
    RefPtr<CPacket> p = MakeFramePacket({kFrame, seq, 50u + seq});
    ASSERT_TRUE(area.AddPacket(p.Get()));
    EXPECT_EQ(2, RefCountOf(*p)) << "the frame holds its own reference";
  }
  EXPECT_EQ(153, area.GetTotalBytes());
  EXPECT_FALSE(area.IsStarted());
  for (uint16_t seq : {0, 1, 2}) {
    RefPtr<CPacket> p = area.PopFront();
    ASSERT_TRUE(p);
    EXPECT_EQ(seq, p->GetPacketSeq());
    EXPECT_TRUE(area.IsStarted());
  }
  EXPECT_EQ(0, area.GetTotalBytes());
  EXPECT_TRUE(area.IsEmpty());
  EXPECT_FALSE(area.PopFront());
}

TEST_F(CFrameAreaTest, RefusesOtherFramesDuplicatesAndNull) {
  RefPtr<CPacket> first = MakeFramePacket({kFrame, 1, 60});
  ASSERT_TRUE(area.AddPacket(first.Get()));
  // 80 bytes against the first packet's 60, so a replacement would show in the total.
  RefPtr<CPacket> duplicate = MakeFramePacket({kFrame, 1, 80});
  EXPECT_FALSE(area.AddPacket(duplicate.Get()));
  RefPtr<CPacket> otherFrame = MakeFramePacket({kFrame + 1, 2, 80});
  EXPECT_FALSE(area.AddPacket(otherFrame.Get()));
  EXPECT_FALSE(area.AddPacket(nullptr));
  EXPECT_EQ(60, area.GetTotalBytes());
  EXPECT_EQ(first, area.PopFront());
}

TEST_F(CFrameAreaTest, PopFrontOnAnEmptyFrameDoesNotStartIt) {
  EXPECT_FALSE(area.PopFront());
  EXPECT_FALSE(area.IsStarted());
}

TEST_F(CFrameAreaTest, StripDroppableRemovesTheTailAndCorrectsTheCounts) {
  FillFourWithDroppableTail();
  // Packets 3 and 2 go. The two left have TotalPacket cut from 4 to 2 and CPacketNum from 2 to 0,
  // so their headers describe the frame as it will be sent.
  EXPECT_EQ(200u, area.StripDroppable());
  EXPECT_EQ(200, area.GetTotalBytes());
  EXPECT_EQ(1, RefCountOf(*packets[3])) << "released by the frame";
  for (int i : {0, 1}) {
    EXPECT_EQ(2, packets[i]->GetTotalPacket());
    EXPECT_EQ(0, packets[i]->GetCPacketNum());
  }
  EXPECT_EQ(0u, area.StripDroppable());

  RefPtr<CPacket> lateDroppable = MakeFramePacket({kFrame, 5, 100, 2, true, 4, 2});
  EXPECT_FALSE(area.AddPacket(lateDroppable.Get()));
  RefPtr<CPacket> late = MakeFramePacket({kFrame, 6, 100, 2, false, 4, 2});
  ASSERT_TRUE(area.AddPacket(late.Get()));
  EXPECT_EQ(2, late->GetTotalPacket());
  EXPECT_EQ(0, late->GetCPacketNum());
  EXPECT_EQ(300, area.GetTotalBytes());
}

TEST_F(CFrameAreaTest, StripDroppableStopsAtTheFirstKeptPacketFromTheEnd) {
  RefPtr<CPacket> a = MakeFramePacket({kFrame, 0, 100, 2, true, 3, 1});
  RefPtr<CPacket> b = MakeFramePacket({kFrame, 1, 100, 2, false, 3, 1});
  RefPtr<CPacket> c = MakeFramePacket({kFrame, 2, 100, 2, true, 3, 1});
  for (CPacket* p : {a.Get(), b.Get(), c.Get()}) ASSERT_TRUE(area.AddPacket(p));
  // The scan runs down from the highest PacketSeq: 2 goes, 1 is kept and ends it, so 0 stays
  // although it is droppable.
  EXPECT_EQ(100u, area.StripDroppable());
  EXPECT_EQ(200, area.GetTotalBytes());
  EXPECT_EQ(a, area.PopFront());
}

TEST_F(CFrameAreaTest, NothingIsTrimmedOrStubbedOnceStarted) {
  FillFourWithDroppableTail();
  // Packet 0 leaves with TotalPacket 4 in its header; changing the packets behind it would
  // contradict what was already handed out.
  RefPtr<CPacket> sent = area.PopFront();
  EXPECT_EQ(0u, area.StripDroppable());
  EXPECT_EQ(0, area.ReplaceWithStub());
  EXPECT_EQ(300, area.GetTotalBytes());
  EXPECT_EQ(4, packets[1]->GetTotalPacket());
  // A started frame still takes later packets, droppable ones included.
  RefPtr<CPacket> late = MakeFramePacket({kFrame, 9, 100, 2, true, 4, 2});
  EXPECT_TRUE(area.AddPacket(late.Get()));
}

TEST_F(CFrameAreaTest, StubKeepsTheFirstHeaderAndReplacesTheFrame) {
  std::vector<RefPtr<CPacket>> parts;
  // Numbering starts at 3, so the stub's PacketSeq 0 cannot simply come from the copied header.
  for (uint16_t seq = 3; seq < 8; ++seq) {  // 5 × 200 = 1000 bytes
    RefPtr<CPacket> p = MakeFramePacket({kFrame, seq, 200, 2, seq == 7, 9, 1});
    p->SetSourceId(0x01020304, 0x05060708);
    p->SetTimestamp(1234);
    ASSERT_TRUE(area.AddPacket(p.Get()));
    parts.push_back(p);
  }
  EXPECT_EQ(959, area.ReplaceWithStub());
  EXPECT_EQ(41, area.GetTotalBytes());
  // The stub stands for the whole frame: there is nothing more to free and no place for a late
  // packet.
  EXPECT_EQ(0, area.ReplaceWithStub());
  RefPtr<CPacket> late = MakeFramePacket({kFrame, 10, 200});
  EXPECT_FALSE(area.AddPacket(late.Get()));
  EXPECT_EQ(1, RefCountOf(*parts[0])) << "released by the frame";

  RefPtr<CPacket> stub = area.PopFront();
  ASSERT_TRUE(stub);
  EXPECT_TRUE(area.IsEmpty());
  ASSERT_EQ(41u, stub->GetLength());
  EXPECT_EQ(0x30, stub->GetPayload()[0]);
  // The first packet's header with three fields changed.
  RefPtr<CPacket> expected = RefPtr<CPacket>::Adopt(CPacket::Create());
  expected->ParseFrom(parts[0]->GetHeader(), 40);
  expected->SetIsDroppable(false);
  expected->SetPacketSeq(0);
  expected->SetTotalPacket(1);
  EXPECT_EQ(0, std::memcmp(expected->GetHeader(), stub->GetHeader(), 40));
  // The second argument of SetSourceId is the upper half of the 64-bit value.
  EXPECT_EQ(0x0506070801020304ull, stub->GetSourceId());
}

TEST_F(CFrameAreaTest, TrimmingAStubbedFrameLeavesTheStubAsOnePacket) {
  FillFourWithDroppableTail();
  EXPECT_EQ(359, area.ReplaceWithStub());
  // The stub carries the first packet's CPacketNum 2; trimming must not take
  // it off the stub's TotalPacket of 1.
  EXPECT_EQ(0u, area.StripDroppable());
  EXPECT_EQ(41, area.GetTotalBytes());
  RefPtr<CPacket> stub = area.PopFront();
  ASSERT_TRUE(stub);
  EXPECT_EQ(1, stub->GetTotalPacket());
  EXPECT_EQ(0, stub->GetPacketSeq());
}

TEST_F(CFrameAreaTest, StubOfAnEmptyFrameIsRefused) {
  // With no packet there is no header to copy. The failed call must not mark the frame as stubbed,
  // or the packet added next would be refused.
  EXPECT_EQ(0, area.ReplaceWithStub());
  RefPtr<CPacket> p = MakeFramePacket({kFrame, 0, 100});
  EXPECT_TRUE(area.AddPacket(p.Get()));
}

TEST_F(CFrameAreaTest, ClearAndDestructionReleaseEveryPacket) {
  FillFourWithDroppableTail();
  EXPECT_EQ(400, area.Clear());
  EXPECT_TRUE(area.IsEmpty());
  for (auto& p : packets) {
    EXPECT_EQ(1, RefCountOf(*p));
  }
  {
    // This area is still full when the block ends, so its destructor has to release the packets.
    CFrameArea scoped(kFrame);
    for (auto& p : packets) scoped.AddPacket(p.Get());
  }
  for (auto& p : packets) {
    EXPECT_EQ(1, RefCountOf(*p));
  }
}

}  // namespace
