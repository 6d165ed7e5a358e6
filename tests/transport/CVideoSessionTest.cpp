/*
 * Checks how a video session maps packet sources to strategies. PrepareLink makes an entry for a
 * source, given as a low and a high number, with a link number and one strategy from the fake
 * factory; AcceptLink adds connections to that strategy, SendPacket routes by the packet's source,
 * and ReleaseLink drops the entry once no connection is left. Tests reach the strategies through
 * FakeStrategy's global list, in the order they were made. That list outlives a single test, so
 * the fixture empties it before and after each.
 */
#include "transport/CVideoSession.h"

#include <gtest/gtest.h>

#include "FakeNetPeer.h"
#include "FakeStrategy.h"
#include "transport/ISessionOwner.h"

namespace {

constexpr uint32_t kLow = 0x34;
constexpr uint32_t kHigh = 0x12;

// A holder that records what the session reports.
class RecordingOwner final : public ISessionOwner {
 public:
  // Stores the bare pointer without a reference, so it is good for counting and valid only while
  // the test holds the packet.
  void OnSessionPacket(CPacket* packet) override { packets.push_back(packet); }
  void OnSessionLinkClosed(int mediaType, const LinkKey* key) override {
    closed.push_back({mediaType, key->dwLinkNumber});
  }
  std::vector<CPacket*> packets;
  std::vector<std::pair<int, uint32_t>> closed;
};

class VideoSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeStrategy::Forget(); }
  void TearDown() override { FakeStrategy::Forget(); }

  static LinkKey Key(uint32_t linkNumber, uint32_t low = kLow) { return LinkKey{low, kHigh, linkNumber}; }
  bool Accept(uint32_t linkNumber, FakeNetPeer* peer, uint32_t low = kLow) {
    const LinkKey key = Key(linkNumber, low);
    bool taken = true;
    session.AcceptLink(&key, peer, &taken);
    return taken;
  }
  size_t PushedTo(size_t strategy) { return FakeStrategy::Created().at(strategy)->PushedSequenceNumbers().size(); }
  void SendFrom(uint32_t low, uint32_t high) {
    // The 96 is the payload type; the size stays at MakePacket's default of 16 payload bytes.
    RefPtr<CPacket> packet = MakePacket(96);
    packet->SetSourceId(low, high);
    session.SendPacket(packet.Get());
  }

  RecordingOwner owner;
  CVideoSession session{&owner, &FakeStrategy::Create};
  FakeNetPeer peerA;
  FakeNetPeer peerB;
};

TEST_F(VideoSessionTest, TheSameLinkNumberTwiceMakesOneStrategyThatTakesEveryConnection) {
  session.PrepareLink(kLow, kHigh, 5);
  session.PrepareLink(kLow, kHigh, 5);
  ASSERT_EQ(1u, FakeStrategy::Created().size());
  RefPtr<FakeStrategy> strategy = FakeStrategy::Created()[0];
  EXPECT_EQ(1, strategy->nInits);
  EXPECT_EQ(5u, strategy->key.dwLinkNumber);
  EXPECT_TRUE(Accept(5, &peerA));
  EXPECT_TRUE(Accept(5, &peerB));
  EXPECT_EQ((std::vector<Larkspan::INetPeer*>{&peerA, &peerB}), strategy->peers);
}

// Two PrepareLink calls for one source and what they leave. The higher number wins, compared as
// unsigned: as a signed value 0xffffffff would be -1 and lose to 0, but here it replaces it.
struct LinkNumberCase {
  uint32_t dwFirst;
  uint32_t dwSecond;
  uint32_t dwServed;       // what the entry serves afterwards
  size_t nStrategies;      // strategies made in all
  bool bFirstStopped;      // the first one was stopped and let go
};

class VideoSessionLinkNumbers : public VideoSessionTest, public ::testing::WithParamInterface<LinkNumberCase> {};

TEST_P(VideoSessionLinkNumbers, ANewerNumberReplacesTheStrategyAnOlderOneChangesNothing) {
  const LinkNumberCase c = GetParam();
  session.PrepareLink(kLow, kHigh, c.dwFirst);
  session.PrepareLink(kLow, kHigh, c.dwSecond);
  // The result is wider than 32 bits, so a served 0xffffffff stays apart from -1, which means no
  // entry.
  EXPECT_EQ(int64_t{c.dwServed}, session.ServedLinkNumber(kLow, kHigh));
  const auto created = FakeStrategy::Created();
  ASSERT_EQ(c.nStrategies, created.size());
  // The fake's list holds its own reference, so the first strategy can still be asked after the
  // session let it go.
  EXPECT_EQ(c.bFirstStopped, created[0]->IsStopped());
  // Connections are taken for the number served only.
  EXPECT_EQ(c.dwFirst == c.dwServed, Accept(c.dwFirst, &peerA));
  EXPECT_TRUE(Accept(c.dwServed, &peerB));
}

INSTANTIATE_TEST_SUITE_P(Table, VideoSessionLinkNumbers,
                         ::testing::Values(LinkNumberCase{5, 5, 5, 1, false},   // joins
                                           LinkNumberCase{5, 6, 6, 2, true},    // replaced
                                           LinkNumberCase{5, 4, 5, 1, false},   // older: ignored
                                           LinkNumberCase{0, 0xffffffffu, 0xffffffffu, 2, true}));  // unsigned

TEST_F(VideoSessionTest, ConnectionsWithoutAnEntryOrAPeerAreNotTaken) {
  EXPECT_FALSE(Accept(5, &peerA));  // nothing prepared
  session.PrepareLink(kLow, kHigh, 5);
  EXPECT_FALSE(Accept(5, &peerA, kLow + 1));  // another source
  const LinkKey key = Key(5);
  bool taken = true;
  session.AcceptLink(&key, nullptr, &taken);
  EXPECT_FALSE(taken);
  // From here entry, source, number and peer all fit, so the strategy's own refusal decides.
  FakeStrategy::Created()[0]->bTakeLinks = false;
  EXPECT_FALSE(Accept(5, &peerA));  // the strategy refused it
}

TEST_F(VideoSessionTest, PacketsGoToTheStrategyOfTheirSourceOnly) {
  session.PrepareLink(kLow, kHigh, 5);
  session.PrepareLink(kLow + 1, kHigh, 1);
  SendFrom(kLow, kHigh);
  SendFrom(kLow, kHigh);
  SendFrom(kLow + 1, kHigh);
  SendFrom(kLow, kHigh + 1);  // no entry: dropped
  SendFrom(0, 0);
  // Of the five packets three arrive: both the low and the high number of the source have to
  // match.
  EXPECT_EQ(2u, PushedTo(0));
  EXPECT_EQ(1u, PushedTo(1));
}

TEST_F(VideoSessionTest, SourceZeroFindsAnEntryOnlyWhenOneWasPrepared) {
  session.PrepareLink(0, 0, 1);
  SendFrom(0, 0);
  EXPECT_EQ(1u, PushedTo(0));
}

TEST_F(VideoSessionTest, TheLastConnectionClosingRemovesTheEntry) {
  session.PrepareLink(kLow, kHigh, 5);
  ASSERT_TRUE(Accept(5, &peerA));
  ASSERT_TRUE(Accept(5, &peerB));
  RefPtr<FakeStrategy> strategy = FakeStrategy::Created()[0];
  const LinkKey key = Key(5);
  bool released = true;

  // The fake reports while holding its mutex, so the session must not ask it for its link count
  // during the report; the entry is dealt with afterwards, in ReleaseLink.
  strategy->CloseOneLink();
  session.ReleaseLink(&key, &released);
  EXPECT_FALSE(released);
  EXPECT_FALSE(strategy->IsStopped());  // one connection left
  EXPECT_EQ(5, session.ServedLinkNumber(kLow, kHigh));

  strategy->CloseOneLink();
  // The released flag is false both times, so the entry's end has to be read from
  // ServedLinkNumber.
  session.ReleaseLink(&key, &released);
  EXPECT_FALSE(released);
  EXPECT_TRUE(strategy->IsStopped());
  EXPECT_EQ(-1, session.ServedLinkNumber(kLow, kHigh));
  SendFrom(kLow, kHigh);  // dropped until the next PrepareLink
  EXPECT_EQ(0u, strategy->PushedSequenceNumbers().size());
  EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{1, 5}, {1, 5}}), owner.closed);
}

TEST_F(VideoSessionTest, AReleaseForAReplacedLinkNumberLeavesTheNewStrategy) {
  session.PrepareLink(kLow, kHigh, 5);
  session.PrepareLink(kLow, kHigh, 6);
  const LinkKey old = Key(5);
  bool released = true;
  // The new strategy has no connections yet, so a release that ignored the link number would drop
  // it.
  session.ReleaseLink(&old, &released);
  EXPECT_FALSE(FakeStrategy::Created()[1]->IsStopped());
  EXPECT_EQ(6, session.ServedLinkNumber(kLow, kHigh));
}

TEST_F(VideoSessionTest, StopAllStopsEveryStrategyAndSilencesTheReports) {
  session.PrepareLink(kLow, kHigh, 5);
  session.PrepareLink(kLow + 1, kHigh, 1);
  RefPtr<CPacket> packet = MakePacket(96);
  session.OnPacket(packet.Get());
  session.StopAll();
  for (const RefPtr<FakeStrategy>& strategy : FakeStrategy::Created()) EXPECT_TRUE(strategy->IsStopped());
  EXPECT_EQ(-1, session.ServedLinkNumber(kLow, kHigh));
  // The session is called directly, as a strategy would do it. After StopAll it passes nothing on,
  // so the owner still has just the one packet from before.
  session.OnPacket(packet.Get());
  const LinkKey key = Key(5);
  session.OnLinkClosed(&key);
  EXPECT_EQ(1u, owner.packets.size());
  EXPECT_TRUE(owner.closed.empty());
}

}  // namespace
