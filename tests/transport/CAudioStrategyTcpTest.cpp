/*
 * Checks the strategy of one audio link against a fake peer in both directions. Outgoing packets
 * are framed as records, queued and cut into blocks of at most 4380 bytes; a refused block stays
 * pending and is offered again at the next push or OnSent, while later packets wait. Incoming
 * blocks are joined and parsed, and packets that pass the check go to the app. Tests call Init
 * before any traffic, and Stop or a close ends the link. Two threaded tests check that the peer is
 * closed without the strategy's lock held.
 */
#include "transport/CAudioStrategy_TCP.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "AudioTestDoubles.h"
#include "Signal.h"
#include "frame/RefPtr.h"
#include "transport/ControlPacket.h"

namespace {

// Keeps bytes and keys rather than pointers, so they can be compared after the strategy has let go
// of the originals. The lists have no lock: they are read only where the events ran on the test's
// own thread.
class RecordingApp final : public IStrategyApp {
 public:
  void OnPacket(CPacket* packet) override { packets.push_back(BytesOf(*packet)); }
  void OnLinkClosed(const LinkKey* key) override { closed.push_back(*key); }
  std::vector<std::string> packets;
  std::vector<LinkKey> closed;
};

std::vector<size_t> SizesOf(const std::vector<std::string>& blocks) {
  std::vector<size_t> sizes;
  for (const std::string& b : blocks) sizes.push_back(b.size());
  return sizes;
}

class AudioStrategyTest : public ::testing::Test {
 protected:
  AudioStrategyTest() {
    m_key.dwMmidLow = 3;
    m_key.dwMmidHigh = 0;
    m_key.dwLinkNumber = 9;
    // Init is left to each test, so the peer can be set to fail beforehand.
    m_strategy = RefPtr<CAudioStrategy_TCP>::Adopt(
        new CAudioStrategy_TCP(&m_key, &m_app, &m_peer, &FakeNetPeer::Delete));
  }
  ~AudioStrategyTest() override {
    // Also runs after tests that stopped the strategy or never called Init, so Stop has to bear
    // both.
    m_strategy->Stop();
  }

  // Sends accepted one OnSent at a time until no new block leaves.
  void DrainWithOnSent() {
    // SIZE_MAX cannot equal a real block count, so the first round runs; the loop ends after a
    // round that adds no block. With sends refused that is the first one.
    for (size_t before = SIZE_MAX; before != m_peer.Sent().size();) {
      before = m_peer.Sent().size();
      m_peer.FireSent(static_cast<int>(CAudioStrategy_TCP::kBlockSize));
    }
  }

  LinkKey m_key;
  RecordingApp m_app;
  FakeNetPeer m_peer;
  RefPtr<CAudioStrategy_TCP> m_strategy;
};

TEST_F(AudioStrategyTest, InitMakesItselfTheSinkAndResumes) {
  ASSERT_TRUE(m_strategy->Init());
  // Configuration comes before Resume, so the sink is in place by the time the peer runs.
  EXPECT_EQ((std::vector<std::string>{"GetConfig", "SetConfig", "Resume"}), m_peer.Calls());
  EXPECT_EQ(static_cast<Larkspan::INetPeerSink*>(m_strategy.Get()), m_peer.Sink());
  EXPECT_EQ(1, m_strategy->GetLinkCount());
}

TEST_F(AudioStrategyTest, ResumeFailurePrintsTheLineAndInitFails) {
  m_peer.SetResumeResult(false);
  testing::internal::CaptureStdout();
  const bool ok = m_strategy->Init();
  EXPECT_EQ("Resume failure.\n", testing::internal::GetCapturedStdout());
  EXPECT_FALSE(ok);
}

// The five-packet example: with a block pending, five packets of 1000 bytes
// wait; after that block is accepted the next one holds four records of 1008
// bytes and the first 348 bytes of the fifth, whose last 660 bytes lead the
// block after it.
TEST_F(AudioStrategyTest, BlocksOf4380BytesCutRecordsAcrossBlocks) {
  ASSERT_TRUE(m_strategy->Init());
  // Refusing sends keeps the first block pending, so the five packets gather behind it and then
  // share blocks.
  m_peer.SetSendAccepted(false);
  RefPtr<CPacket> first = MakeAudioPacket(100, 0);
  m_strategy->PushPacket(first.Get());
  std::string expected = RecordOf(*first);
  for (int i = 0; i < 5; ++i) {
    RefPtr<CPacket> p = MakeAudioPacket(1000, static_cast<uint8_t>(10 * (i + 1)));
    m_strategy->PushPacket(p.Get());
    expected += RecordOf(*p);
  }
  // Every attempt so far offered the first packet's block again.
  for (const std::string& attempt : m_peer.Attempts()) EXPECT_EQ(RecordOf(*first), attempt);
  m_peer.SetSendAccepted(true);
  DrainWithOnSent();
  // 108 is the first packet's record, 100 + 8. The other five records make 5040 bytes, which split
  // into 4380 and 660.
  EXPECT_EQ((std::vector<size_t>{108, 4380, 660}), SizesOf(m_peer.Sent()));
  EXPECT_EQ(expected, m_peer.SentBytes());
  // The fifth of the long records begins at offset 4140 of the stream, 108 + 4032; in the second
  // block that is offset 4032, with 348 bytes of room left.
  EXPECT_EQ(expected.substr(108 + 4 * 1008, 348), m_peer.Sent()[1].substr(4 * 1008));
}

TEST_F(AudioStrategyTest, LongRecordsLeaveInBlocksOfAtMost4380Bytes) {
  ASSERT_TRUE(m_strategy->Init());
  m_peer.SetSendAccepted(false);
  std::string expected;
  // With 8 bytes of header each, the records add up to 76267 bytes: 17 full blocks of 4380 and a
  // last one of 1807.
  for (uint32_t length : {25000u, 10232u, 10233u, 41u, 30721u}) {
    RefPtr<CPacket> p = MakeAudioPacket(length, static_cast<uint8_t>(length));
    m_strategy->PushPacket(p.Get());
    expected += RecordOf(*p);
  }
  m_peer.SetSendAccepted(true);
  DrainWithOnSent();
  const std::vector<std::string> blocks = m_peer.Sent();
  ASSERT_FALSE(blocks.empty());
  // The first block held the first record's first 4380 bytes; every later
  // block is full until the stream runs out.
  for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(4380u, blocks[i].size()) << i;
  EXPECT_LE(blocks.back().size(), 4380u);
  EXPECT_EQ(expected, m_peer.SentBytes());
}

TEST_F(AudioStrategyTest, The101stWaitingPacketReleasesTheOldest) {
  ASSERT_TRUE(m_strategy->Init());
  m_peer.SetSendAccepted(false);
  RefPtr<CPacket> inBlock = MakeAudioPacket(60, 1);
  // This packet is already cut into the refused block, so it takes none of the 100 waiting places.
  m_strategy->PushPacket(inBlock.Get());
  std::vector<RefPtr<CPacket>> waiting;
  for (int i = 0; i < 101; ++i) {
    waiting.push_back(MakeAudioPacket(60, static_cast<uint8_t>(i)));
    m_strategy->PushPacket(waiting.back().Get());
  }
  // A count of 1 is the test's own reference; 2 means the queue still holds the packet.
  EXPECT_EQ(1, RefCountOf(*waiting[0]));
  for (int i = 1; i < 101; ++i) EXPECT_EQ(2, RefCountOf(*waiting[i])) << i;

  std::string expected = RecordOf(*inBlock);
  for (int i = 1; i < 101; ++i) expected += RecordOf(*waiting[i]);
  m_peer.SetSendAccepted(true);
  DrainWithOnSent();
  EXPECT_EQ(expected, m_peer.SentBytes());
  for (int i = 0; i < 101; ++i) EXPECT_EQ(1, RefCountOf(*waiting[i])) << i;
}

TEST_F(AudioStrategyTest, ARefusedBlockWaitsAndNothingMoreIsBuilt) {
  ASSERT_TRUE(m_strategy->Init());
  m_peer.SetSendAccepted(false);
  RefPtr<CPacket> a = MakeAudioPacket(200, 1);
  RefPtr<CPacket> b = MakeAudioPacket(300, 2);
  m_strategy->PushPacket(a.Get());
  m_strategy->PushPacket(b.Get());
  m_peer.FireSent(100);
  // The same block was offered three times; b still waits uncut.
  EXPECT_EQ((std::vector<std::string>(3, RecordOf(*a))), m_peer.Attempts());
  EXPECT_EQ(2, RefCountOf(*b));
  m_peer.SetSendAccepted(true);
  // This OnSent just gets the pending block out; b is cut when the next one arrives.
  m_peer.FireSent(100);
  EXPECT_EQ((std::vector<std::string>{RecordOf(*a)}), m_peer.Sent());
  m_peer.FireSent(100);
  EXPECT_EQ((std::vector<std::string>{RecordOf(*a), RecordOf(*b)}), m_peer.Sent());
}

TEST_F(AudioStrategyTest, OnTimerSendsTheControlPacket) {
  ASSERT_TRUE(m_strategy->Init());
  m_strategy->OnTimer();
  EXPECT_EQ((std::vector<std::string>{RecordOf(*ControlPacket())}), m_peer.Sent());
}

struct RecvCase {
  const char* name;
  std::vector<std::string> blocks;  // given to OnRecv one after the other
  std::vector<std::string> packets;  // handed to the session
};

std::string Packet(uint32_t length, uint8_t seed) { return BytesOf(*MakeAudioPacket(length, seed)); }

// Some inputs cut records at awkward places: after 20 bytes, inside the packet, and after 7, one
// byte short of a full header. The 30008-byte record then arrives as 7, 20000 and 10001 bytes.
std::vector<RecvCase> RecvCases() {
  const std::string p1 = Packet(48, 1);
  const std::string p2 = Packet(1500, 2);
  const std::string big = Packet(30000, 3);
  RefPtr<CPacket> anonymous = MakeAudioPacket(48, 1);
  anonymous->SetSourceId(0, 0);  // fails the packet check
  const std::string noSource = BytesOf(*anonymous);
  const std::string both = RecordOf(p1) + RecordOf(p2);
  std::string shortRecord = "Tq8R";
  // The explicit count of 4 keeps the zero bytes, which would otherwise end the string. The record
  // claims 39 bytes and has them, so it is passed over for its length and not for missing data.
  shortRecord += std::string("\x27\0\0\0", 4) + std::string(39, 'x');
  return {
      {"one record", {RecordOf(p1)}, {p1}},
      {"two records and half a third", {both + RecordOf(p1).substr(0, 20), RecordOf(p1).substr(20)}, {p1, p2, p1}},
      {"a long record in pieces", {RecordOf(big).substr(0, 7), RecordOf(big).substr(7, 20000), RecordOf(big).substr(20007)}, {big}},
      {"a record that is no packet", {RecordOf(noSource) + RecordOf(p2)}, {p2}},
      {"garbage and a short record before one", {"Tq" + std::string("zzz") + shortRecord + RecordOf(p2)}, {p2}},
      {"an empty block", {std::string()}, {}},
  };
}

TEST_F(AudioStrategyTest, ReceivedRecordsComeBackAsPackets) {
  for (const RecvCase& c : RecvCases()) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh strategy, so bytes left over from one cannot join the next.
    FakeNetPeer peer;
    RecordingApp app;
    RefPtr<CAudioStrategy_TCP> strategy =
        RefPtr<CAudioStrategy_TCP>::Adopt(new CAudioStrategy_TCP(&m_key, &app, &peer, &FakeNetPeer::Delete));
    ASSERT_TRUE(strategy->Init());
    for (const std::string& block : c.blocks) peer.FireRecv(block);
    EXPECT_EQ(c.packets, app.packets);
    strategy->Stop();
  }
}

TEST_F(AudioStrategyTest, OnRecvIgnoresNullAndNegativeLengths) {
  ASSERT_TRUE(m_strategy->Init());
  m_strategy->OnRecv(nullptr, 10);
  const std::string record = RecordOf(Packet(48, 1));
  // Neither call may leave anything behind in the receive state: the whole record fired next has
  // to parse as one packet.
  m_strategy->OnRecv(record.data(), -1);
  EXPECT_TRUE(m_app.packets.empty());
  m_peer.FireRecv(record);
  EXPECT_EQ(1u, m_app.packets.size());
}

TEST_F(AudioStrategyTest, OnCloseClosesThePeerAndReportsTheKeyOnce) {
  ASSERT_TRUE(m_strategy->Init());
  m_peer.FireClose(0);
  ASSERT_EQ(1u, m_app.closed.size());
  EXPECT_EQ(3u, m_app.closed[0].dwMmidLow);
  EXPECT_EQ(9u, m_app.closed[0].dwLinkNumber);
  EXPECT_EQ(1, m_peer.Count("Close"));
  EXPECT_EQ("Delete", m_peer.Calls().back());
  EXPECT_EQ(0, m_strategy->GetLinkCount());
  // The link is already gone, so this must neither close the peer again nor report.
  m_strategy->RemoveLink();
  m_peer.FireClose(0);  // a closed peer delivers nothing more
  EXPECT_EQ(1u, m_app.closed.size());
  EXPECT_EQ(1, m_peer.Count("Close"));
}

TEST_F(AudioStrategyTest, StopForgetsTheSessionAndDropsWaitingPackets) {
  ASSERT_TRUE(m_strategy->Init());
  m_peer.SetSendAccepted(false);
  RefPtr<CPacket> a = MakeAudioPacket(200, 1);
  RefPtr<CPacket> b = MakeAudioPacket(200, 2);
  m_strategy->PushPacket(a.Get());
  m_strategy->PushPacket(b.Get());
  m_strategy->Stop();
  EXPECT_EQ(1, RefCountOf(*b));
  EXPECT_EQ(0, m_strategy->GetLinkCount());
  const std::vector<std::string> calls = m_peer.Calls();
  EXPECT_EQ((std::vector<std::string>{"Close", "Delete"}), std::vector<std::string>(calls.end() - 2, calls.end()));
  // Nothing reaches the session any more.
  m_strategy->OnRecv(RecordOf(Packet(48, 1)).data(), 56);
  // Called on the strategy itself, since the closed fake peer would not pass the event on.
  m_strategy->OnClose(0);
  EXPECT_TRUE(m_app.packets.empty());
  EXPECT_TRUE(m_app.closed.empty());
}

TEST_F(AudioStrategyTest, StatsAreZeroAndLinksAreNotAdded) {
  // Preset to 5, so GetStat has to write the zeros.
  int32_t capacity = 5, buffered = 5;
  m_strategy->GetStat(&capacity, &buffered);
  EXPECT_EQ(0, capacity);
  EXPECT_EQ(0, buffered);
  FakeNetPeer other;
  EXPECT_FALSE(m_strategy->AddLink(&m_key, &other));
  EXPECT_TRUE(other.Calls().empty());
}

// The peer's Close waits for an event of that peer running on another
// thread. That event wants the strategy's lock: a strategy that closed under
// its lock would wait for it forever (here: the bounded wait runs out).
using CloseOperation = void (*)(CAudioStrategy_TCP*);

// Keeps an event of the peer open until the peer's Close has been entered, then has that event
// call OnRecv, which needs the strategy's lock. If the lock is free, OnRecv returns, EndEvent lets
// Close finish and no timeout is recorded; if the closer held it, both threads would wait until
// Close gives up.
void CloseWhileAnEventWaitsForTheLock(CloseOperation close) {
  LinkKey key;
  RecordingApp app;
  FakeNetPeer peer;
  RefPtr<CAudioStrategy_TCP> strategy =
      RefPtr<CAudioStrategy_TCP>::Adopt(new CAudioStrategy_TCP(&key, &app, &peer, &FakeNetPeer::Delete));
  ASSERT_TRUE(strategy->Init());
  Signal begun;
  bool eventBegun = false;
  const std::string record = RecordOf(Packet(48, 1));
  std::thread event([&] {
    peer.BeginEvent();
    begun.Update([&] { eventBegun = true; });
    // Close has begun: a faulty closer holds the lock from before until
    // after its Close.
    peer.WaitCloseEntered();
    strategy->OnRecv(record.data(), static_cast<int>(record.size()));
    peer.EndEvent();
  });
  ASSERT_TRUE(begun.Wait([&] { return eventBegun; }));
  close(strategy.Get());
  event.join();
  EXPECT_FALSE(peer.CloseTimedOut());
  EXPECT_EQ(1, peer.Count("Close"));
  EXPECT_EQ(1, peer.Count("Delete"));
  strategy->Stop();
}

TEST(AudioStrategyLocks, StopClosesThePeerOutsideTheLock) {
  CloseWhileAnEventWaitsForTheLock([](CAudioStrategy_TCP* s) { s->Stop(); });
}

TEST(AudioStrategyLocks, RemoveLinkClosesThePeerOutsideTheLock) {
  CloseWhileAnEventWaitsForTheLock([](CAudioStrategy_TCP* s) { s->RemoveLink(); });
}

}  // namespace
