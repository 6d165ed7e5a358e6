/*
 * Checks how the packets of one group of frames are filed, handed out and cut back under flow
 * control. AddPacket sorts by BitType, 0 and 1 to the reference frames and 2 to the independent
 * ones, and PopPacket merges the two by FrameSeq. Reduce takes a level and a byte target: level 4
 * trims droppable tails, level 3 turns independent frames into stubs, and level 2 drops reference
 * frames from the newest back. Frames that have begun to leave are not cut. Level 2 also lowers
 * the limits that later AddPacket calls are checked against.
 */
#include "buffer/CGopArea.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "TestPackets.h"

namespace {

constexpr uint8_t kKey = 0;
constexpr uint8_t kRef = 1;
constexpr uint8_t kInd = 2;

class CGopAreaTest : public ::testing::Test {
 protected:
  // Adds `count` packets of `length` bytes to frame `frameSeq`.
  bool AddFrame(uint32_t frameSeq, uint8_t bitType, int count = 1, uint32_t length = 100) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
      RefPtr<CPacket> p = MakeFramePacket({frameSeq, static_cast<uint16_t>(i), length, bitType});
      // AddPacket stands first in the && so that it still runs after a refusal; the other way
      // round, the rest of the frame would be skipped.
      all = gop.AddPacket(p.Get()) && all;
      held.push_back(p);
    }
    return all;
  }
  // PacketSeq 50 keeps the probe clear of the numbers AddFrame gives from 0 up, so a refusal comes
  // from the GOP's limits and not from a duplicate.
  bool AddOne(uint32_t frameSeq, uint8_t bitType, uint16_t packetSeq = 50) {
    RefPtr<CPacket> p = MakeFramePacket({frameSeq, packetSeq, 100, bitType});
    return gop.AddPacket(p.Get());
  }
  // (FrameSeq, PacketSeq) of every packet still to come.
  std::vector<std::pair<uint32_t, uint16_t>> Drain() {
    std::vector<std::pair<uint32_t, uint16_t>> order;
    while (RefPtr<CPacket> p = gop.PopPacket()) order.emplace_back(p->GetFrameSeq(), p->GetPacketSeq());
    return order;
  }

  CGopArea gop;
  // AddFrame's packets in call order, refused ones included: after frames of 2, 2 and 3 packets,
  // held[4] is the first packet of the third frame.
  std::vector<RefPtr<CPacket>> held;
};

using Order = std::vector<std::pair<uint32_t, uint16_t>>;

TEST_F(CGopAreaTest, UnknownBitTypeIsRefused) {
  RefPtr<CPacket> p = MakeFramePacket({10, 0, 100, 3});
  EXPECT_FALSE(gop.AddPacket(p.Get()));
  EXPECT_EQ(0, gop.GetTotalBytes());
  EXPECT_TRUE(gop.IsEmpty());
  EXPECT_FALSE(gop.PopPacket());
}

TEST_F(CGopAreaTest, PacketsLeaveInFrameOrderAcrossBothMaps) {
  // Filed newest first, with frame 11 in the other map than 10 and 12, so neither arrival order
  // nor emptying one map after the other gives the expected sequence.
  ASSERT_TRUE(AddFrame(12, kRef, 2));
  ASSERT_TRUE(AddFrame(11, kInd, 2));
  ASSERT_TRUE(AddFrame(10, kKey, 3));
  EXPECT_EQ(700, gop.GetTotalBytes());
  EXPECT_EQ(2, RefCountOf(*held[0])) << "the GOP area holds its own reference";
  EXPECT_EQ((Order{{10, 0}, {10, 1}, {10, 2}, {11, 0}, {11, 1}, {12, 0}, {12, 1}}), Drain());
  EXPECT_TRUE(gop.IsEmpty());
  EXPECT_EQ(1, RefCountOf(*held[0]));
}

TEST_F(CGopAreaTest, IndependentFrameGoesFirstOnATie) {
  // The reference packet is filed first, so the result comes from the tie rule and not from
  // arrival.
  ASSERT_TRUE(AddFrame(20, kRef));
  ASSERT_TRUE(AddFrame(20, kInd));
  RefPtr<CPacket> first = gop.PopPacket();
  ASSERT_TRUE(first);
  EXPECT_EQ(kInd, first->GetBitType());
}

TEST_F(CGopAreaTest, EmptiedFramesAreSkipped) {
  ASSERT_TRUE(AddFrame(1, kKey));
  ASSERT_TRUE(AddFrame(3, kInd));
  EXPECT_EQ((Order{{1, 0}, {3, 0}}), Drain());
  // Frame 3 has already left, yet lower numbers are still accepted and come out in order; the
  // drained frames must not block the search.
  ASSERT_TRUE(AddOne(2, kRef, 0));
  ASSERT_TRUE(AddOne(1, kKey, 1));  // a started frame still takes packets
  EXPECT_EQ((Order{{1, 1}, {2, 0}}), Drain());
}

TEST_F(CGopAreaTest, LevelTwoDropsTheNewestReferenceFrameAndClosesTheGop) {
  ASSERT_TRUE(AddFrame(30, kKey, 2));
  ASSERT_TRUE(AddFrame(31, kRef, 2));
  ASSERT_TRUE(AddFrame(32, kRef, 3));
  ASSERT_TRUE(AddFrame(29, kInd));
  const int32_t before = gop.GetTotalBytes();
  // Frame 32 holds 3 × 100 bytes, which covers 299 at once, so frame 31 stays. The reference limit
  // becomes 32 and the independent limit one less, 31.
  EXPECT_EQ(300u, gop.Reduce(CGopArea::REDUCE_DROP_REFERENCE, 299));
  EXPECT_EQ(before - 300, gop.GetTotalBytes());
  EXPECT_EQ(1, RefCountOf(*held[4])) << "frame 32's packets are released";

  // Numbers at or above a limit are refused and those below pass. Without the limits, a late
  // packet would reopen a frame whose other packets are gone.
  EXPECT_FALSE(AddOne(32, kRef));
  EXPECT_FALSE(AddOne(33, kRef));
  EXPECT_TRUE(AddOne(31, kRef));
  EXPECT_FALSE(AddOne(31, kInd));
  EXPECT_FALSE(AddOne(40, kInd));
  EXPECT_TRUE(AddOne(30, kInd));
}

TEST_F(CGopAreaTest, LevelTwoGoesOnUntilTheTargetIsReached) {
  ASSERT_TRUE(AddFrame(5, kKey));
  ASSERT_TRUE(AddFrame(6, kRef));
  ASSERT_TRUE(AddFrame(7, kRef));
  ASSERT_TRUE(AddFrame(8, kRef));
  // Frame 8 frees 100, short of 150, so frame 7 goes too. The limits follow the last frame
  // dropped: 7 for reference frames, 6 for independent ones.
  EXPECT_EQ(200u, gop.Reduce(CGopArea::REDUCE_DROP_REFERENCE, 150));
  EXPECT_FALSE(AddOne(7, kRef));
  EXPECT_TRUE(AddOne(6, kRef));
  EXPECT_FALSE(AddOne(6, kInd));
  EXPECT_TRUE(AddOne(5, kInd));
}

TEST_F(CGopAreaTest, LevelTwoStopsAtAStartedFrame) {
  ASSERT_TRUE(AddFrame(30, kKey));
  ASSERT_TRUE(AddFrame(31, kRef, 2));
  gop.PopPacket();  // 30
  gop.PopPacket();  // 31, now started
  // One packet of frame 31 is out and one is left. The walk back from the newest frame ends here
  // whatever the target, since dropping the rest would leave the frame half sent.
  EXPECT_EQ(0u, gop.Reduce(CGopArea::REDUCE_DROP_REFERENCE, 1000));
  EXPECT_EQ(100, gop.GetTotalBytes());
  // Frame 31 is now the highest started frame: a newer frame 32 can be
  // dropped, frame 31 never.
  ASSERT_TRUE(AddFrame(32, kRef));
  EXPECT_EQ(100u, gop.Reduce(CGopArea::REDUCE_DROP_REFERENCE, 1000));
  EXPECT_EQ(100, gop.GetTotalBytes());
  EXPECT_EQ((Order{{31, 1}}), Drain());
}

TEST_F(CGopAreaTest, LevelTwoNeverDropsFrameZero) {
  ASSERT_TRUE(AddFrame(0, kKey, 3));
  EXPECT_EQ(0u, gop.Reduce(CGopArea::REDUCE_DROP_REFERENCE, 1));
  EXPECT_EQ(300, gop.GetTotalBytes());
  // Even without a drop the call lowers the independent limit below the reference limit.
  EXPECT_TRUE(AddOne(0xFFFFFFFD, kInd));
  // Refused as independent but accepted as reference: the same gap of one frame that a drop
  // leaves.
  EXPECT_FALSE(AddOne(0xFFFFFFFE, kInd));
  EXPECT_TRUE(AddOne(0xFFFFFFFE, kRef));
}

TEST_F(CGopAreaTest, LevelFourTrimsUnstartedIndependentFramesOldestFirst) {
  for (uint32_t frame : {1u, 2u, 3u}) {
    for (uint16_t seq = 0; seq < 3; ++seq) {
      RefPtr<CPacket> p = MakeFramePacket({frame, seq, 100, kInd, seq == 2, 3, 1});
      ASSERT_TRUE(gop.AddPacket(p.Get()));
    }
  }
  // Filed last but numbered 0, so it is the first to leave and the next pop starts frame 1.
  RefPtr<CPacket> refPacket = MakeFramePacket({0, 0, 100, kKey, true, 1, 1});
  ASSERT_TRUE(gop.AddPacket(refPacket.Get()));
  gop.PopPacket();  // frame 0
  gop.PopPacket();  // frame 1 has started
  // Frame 1 has started, so frame 2 is first in line. Its tail of 100 bytes covers the target of
  // 50, and frame 3 is left alone: 800 - 100 = 700.
  EXPECT_EQ(100u, gop.Reduce(CGopArea::REDUCE_TRIM_INDEPENDENT, 50));
  EXPECT_EQ(700, gop.GetTotalBytes());
  EXPECT_EQ(100u, gop.Reduce(CGopArea::REDUCE_TRIM_INDEPENDENT, 500));
  EXPECT_EQ(600, gop.GetTotalBytes());
  // Frames 2 and 3 have no tail left, and started frame 1 keeps its droppable packet 2, as the
  // drained order shows.
  EXPECT_EQ(0u, gop.Reduce(CGopArea::REDUCE_TRIM_INDEPENDENT, 500));
  EXPECT_EQ((Order{{1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}), Drain());
}

TEST_F(CGopAreaTest, LevelThreeStubsUnstartedFramesUntilTheTarget) {
  ASSERT_TRUE(AddFrame(1, kInd, 2, 500));
  ASSERT_TRUE(AddFrame(2, kInd, 2, 500));
  ASSERT_TRUE(AddFrame(3, kInd, 2, 500));
  ASSERT_TRUE(AddFrame(4, kInd, 2, 500));
  gop.PopPacket();  // frame 1 started
  // Frame 1 is passed over with its remaining 500 bytes. Frame 2 shrinks from 1000 to 41, and the
  // 959 freed are enough for 900.
  EXPECT_EQ(959u, gop.Reduce(CGopArea::REDUCE_STUB_INDEPENDENT, 900));
  EXPECT_EQ(500 + 41 + 1000 + 1000, gop.GetTotalBytes());
  // Frame 2 is a stub now; frame 3 goes next.
  EXPECT_EQ(2 * 959u, gop.Reduce(CGopArea::REDUCE_STUB_INDEPENDENT, 5000));
  EXPECT_EQ(500 + 3 * 41, gop.GetTotalBytes());
  EXPECT_EQ(0u, gop.Reduce(CGopArea::REDUCE_STUB_INDEPENDENT, 5000));
  EXPECT_EQ((Order{{1, 1}, {2, 0}, {3, 0}, {4, 0}}), Drain());

  // Independent frame 1 was found started: level 2 now keeps reference frames up to it.
  ASSERT_TRUE(AddFrame(1, kKey));
  EXPECT_EQ(0u, gop.Reduce(CGopArea::REDUCE_DROP_REFERENCE, 1));
}

class OtherLevelTest : public CGopAreaTest, public ::testing::WithParamInterface<int> {};

TEST_P(OtherLevelTest, ChangesNothing) {
  ASSERT_TRUE(AddFrame(1, kKey));
  RefPtr<CPacket> p = MakeFramePacket({2, 0, 100, kInd, true, 1, 1});
  ASSERT_TRUE(gop.AddPacket(p.Get()));
  // Level 2 or 3 would find something to take from these two frames, so a result of 0 shows that
  // the level itself is ignored.
  EXPECT_EQ(0u, gop.Reduce(GetParam(), 1000));
  EXPECT_EQ(200, gop.GetTotalBytes());
  // The limits are unchanged too: after a level 2 drop of frame 1, both of these higher numbers
  // would be refused.
  EXPECT_TRUE(AddOne(3, kRef));
  EXPECT_TRUE(AddOne(4, kInd));
}

// Level 1 is the last entry of VideoSendRules::kReduceLevels, so it can be asked for and must be
// harmless.
INSTANTIATE_TEST_SUITE_P(Levels, OtherLevelTest, ::testing::Values(-1, 0, 1, 5));

// The counts the video strategy's link statistics read.
TEST_F(CGopAreaTest, ReduceCountsTheFramesItThinsAndPopTellsStubs) {
  ASSERT_TRUE(AddFrame(10, kKey));
  ASSERT_TRUE(AddFrame(11, kRef));
  for (uint32_t frameSeq : {12u, 13u, 14u}) {
    RefPtr<CPacket> keep = MakeFramePacket({frameSeq, 0, 100, kInd, false, 2, 1});
    RefPtr<CPacket> tail = MakeFramePacket({frameSeq, 1, 100, kInd, true, 2, 1});
    ASSERT_TRUE(gop.AddPacket(keep.Get()));
    ASSERT_TRUE(gop.AddPacket(tail.Get()));
  }
  RefPtr<CPacket> plain = MakeFramePacket({15, 0, 100, kInd});
  ASSERT_TRUE(gop.AddPacket(plain.Get()));
  uint32_t frames = 0;
  // The tail of frame 12 frees 100, short of 150, so frame 13 is trimmed as well.
  EXPECT_EQ(200u, gop.Reduce(CGopArea::REDUCE_TRIM_INDEPENDENT, 150, &frames));
  EXPECT_EQ(2u, frames) << "two frames lost their droppable tails";
  // Reduce adds to the caller's counter, 2 + 1, and does not reset it.
  EXPECT_EQ(100u, gop.Reduce(CGopArea::REDUCE_TRIM_INDEPENDENT, 1000, &frames));
  EXPECT_EQ(3u, frames) << "frame 15 has no tail: not counted";
  frames = 0;
  // The trimmed frames hold 100 bytes, so a stub frees 100 - 41 = 59. One is short of 100, hence
  // two.
  EXPECT_EQ(2u * 59u, gop.Reduce(CGopArea::REDUCE_STUB_INDEPENDENT, 100, &frames));
  EXPECT_EQ(2u, frames);
  EXPECT_EQ(2u * 59u, gop.Reduce(CGopArea::REDUCE_STUB_INDEPENDENT, 1000, &frames));
  EXPECT_EQ(4u, frames) << "stubs already made are not counted again";
  std::vector<bool> stubs;
  bool stub = false;
  // PopPacket has to run before stub is read, which the order of the && guarantees; a null packet
  // would count as false.
  for (int i = 0; i < 3; ++i) stubs.push_back(gop.PopPacket(&stub) && stub);
  EXPECT_EQ((std::vector<bool>{false, false, true}), stubs) << "key, reference, then the first stub";
  frames = 0;
  // The references left are started; a new one and the frames after it go.
  RefPtr<CPacket> next = MakeFramePacket({16, 0, 100, kRef});
  ASSERT_TRUE(gop.AddPacket(next.Get()));
  // Dropping frame 16 puts the independent limit at 15, so the 41-byte stub there goes and is
  // counted, while 13 and 14 lie below the limit and stay.
  EXPECT_EQ(100u + 41u, gop.Reduce(CGopArea::REDUCE_DROP_REFERENCE, 1000, &frames))
      << "frame 16 and the stub of frame 15, from the frame before it on";
  EXPECT_EQ(2u, frames);
  EXPECT_EQ(0u, gop.Reduce(1, 1000, &frames));
  EXPECT_EQ(2u, frames);
  std::vector<uint32_t> rest;
  while (RefPtr<CPacket> p = gop.PopPacket()) rest.push_back(p->GetFrameSeq());
  EXPECT_EQ((std::vector<uint32_t>{13, 14}), rest);
}

TEST(CGopArea, DestructionReleasesEveryPacket) {
  std::vector<RefPtr<CPacket>> packets;
  {
    CGopArea gop;
    for (uint32_t frame = 0; frame < 4; ++frame) {
      // The types run 0, 1, 2, 0, so both maps are in use. The packet popped below is released
      // with the discarded RefPtr, the others by the destructor.
      packets.push_back(MakeFramePacket({frame, 0, 100, static_cast<uint8_t>(frame % 3)}));
      ASSERT_TRUE(gop.AddPacket(packets.back().Get()));
    }
    gop.PopPacket();
  }
  for (auto& p : packets) EXPECT_EQ(1, RefCountOf(*p));
}

}  // namespace
