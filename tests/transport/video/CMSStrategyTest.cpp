#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "StrategyFixture.h"
#include "platform/DebugOutput.h"
#include "transport/ControlPacket.h"

namespace {

// --- GOP buffering ---------------------------------------------------------

TEST_F(StrategyTest, GopSeqZeroFillsInitsAreaAndRestartsOnceItIsPruned) {
  AddPeer();
  Push(KeyFrame(0, 100));  // goes out at once and keeps the connection busy
  GopPacket second;
  second.frameSeq = 1;  // frame 1 of GOP 0
  second.bitType = 1;
  second.length = 200;
  Push(MakeGopPacket(second));
  Push(MakeGopPacket(second));  // same frame and PacketSeq: refused by the frame area
  EXPECT_EQ(200, Buffered()) << "GopSeq 0 went into Init's area";

  for (uint32_t gop = 1; gop <= 11; ++gop) Push(KeyFrame(gop * 10, 50));
  EXPECT_EQ(550, Buffered()) << "area 0 and its 200 bytes went with the 12th GOP";

  // Frame numbering started over: everything buffered goes.
  Push(KeyFrame(0, 70));
  EXPECT_EQ(70, Buffered());
  Push(KeyFrame(10, 50));  // a GOP after the restart is taken again
  EXPECT_EQ(120, Buffered());
}

TEST_F(StrategyTest, PacketsOfGopsOlderThanEveryBufferedOneAreDropped) {
  // Without Init the map holds only the GOPs pushed.
  m_strategy->Stop();
  m_strategy = RefPtr<CMSStrategy>::Adopt(
      new CMSStrategy(&m_key, &m_app, [this] { return m_nowMs; }, &FakeNetPeer::Delete));
  FakeNetPeer& peer = AddPeer();
  Push(KeyFrame(100, 60));  // goes out at once, the connection stays busy
  GopPacket inGop;
  inGop.gopSeq = 100;
  inGop.frameSeq = 101;
  inGop.bitType = 1;
  Push(MakeGopPacket(inGop));
  Push(KeyFrame(200));
  EXPECT_EQ(200, Buffered());
  Push(KeyFrame(50));
  EXPECT_EQ(200, Buffered());
  Drain(peer);
  std::vector<uint32_t> frames;
  for (const SentPacket& p : ParseRecords(peer.SentBytes())) frames.push_back(p.frameSeq);
  EXPECT_EQ((std::vector<uint32_t>{100, 101, 200}), frames);
}

// GOPs 1 to 12 behind a busy connection: the 12th takes the oldest with it.
TEST_F(StrategyTest, TwelfthGopDeletesTheOldestWithItsBytes) {
  FakeNetPeer& peer = AddPeer();
  Push(KeyFrame(0));  // busy from now on; area 0 is empty
  for (uint32_t gop = 1; gop <= 11; ++gop) {
    Push(KeyFrame(gop, 100 + gop));
    EXPECT_EQ(static_cast<int32_t>(gop * 100 + gop * (gop + 1) / 2), Buffered()) << gop;
  }
  Push(KeyFrame(12, 112));
  EXPECT_EQ(static_cast<int32_t>(11 * 100 + (2 + 12) * 11 / 2), Buffered()) << "GOP 1 and its 101 bytes gone";
  Push(KeyFrame(1, 101));  // now older than every area
  Drain(peer);
  std::vector<uint32_t> frames;
  for (const SentPacket& p : ParseRecords(peer.SentBytes())) frames.push_back(p.frameSeq);
  std::vector<uint32_t> expected = {0};
  for (uint32_t gop = 2; gop <= 12; ++gop) expected.push_back(gop);
  EXPECT_EQ(expected, frames);
  EXPECT_EQ(0, Buffered());
}

// From the 7th to the 11th GOP the oldest area goes only when it is empty;
// a removed area shows as its GOP being refused afterwards.
TEST_F(StrategyTest, SeventhToEleventhGopRemoveTheOldestOnlyWhenEmpty) {
  struct Case {
    uint32_t areasBefore;  // areas held when the new GOP arrives
    bool oldestEmpty;
    bool oldestRemoved;
  };
  const Case cases[] = {{5, true, false}, {6, true, true}, {6, false, false}, {10, false, false}, {11, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.areasBefore << (c.oldestEmpty ? " empty" : " full"));
    TearDown();
    m_peers.clear();
    SetUp();
    AddPeer();
    // Area 0 (Init's) is the oldest.
    Push(KeyFrame(0));  // sent: the connection is busy, area 0 empty
    if (!c.oldestEmpty) {
      GopPacket more;
      more.packetSeq = 1;
      more.length = 60;
      Push(MakeGopPacket(more));
    }
    for (uint32_t gop = 1; gop <= c.areasBefore; ++gop) Push(KeyFrame(gop * 10));
    const int32_t before = Buffered();
    GopPacket late;
    late.frameSeq = 1;  // a reference frame of GOP 0: a restart once area 0 is gone
    late.bitType = 1;
    late.length = 77;
    Push(MakeGopPacket(late));
    EXPECT_EQ(c.oldestRemoved ? 77 : before + 77, Buffered());
  }
}

TEST_F(StrategyTest, NonZeroGopWithNoAreaAtAllIsFiled) {
  // A strategy whose Init never ran holds no area.
  RefPtr<CMSStrategy> bare = RefPtr<CMSStrategy>::Adopt(
      new CMSStrategy(&m_key, &m_app, [this] { return m_nowMs; }, &FakeNetPeer::Delete));
  FakeNetPeer peer;
  ASSERT_TRUE(bare->AddLink(&m_key, &peer));
  RefPtr<CPacket> busy = KeyFrame(5, 100);
  bare->PushPacket(busy.Get());
  RefPtr<CPacket> next = KeyFrame(6, 120);
  bare->PushPacket(next.Get());
  int32_t capacity = 0, buffered = 0;
  bare->GetStat(&capacity, &buffered);
  EXPECT_EQ(120, buffered);
  EXPECT_EQ(1u, ParseRecords(peer.SentBytes()).size());
  bare->Stop();
}

// --- sending ---------------------------------------------------------------

TEST_F(StrategyTest, FirstPacketGoesToTheSecondConnection) {
  FakeNetPeer& first = AddPeer();
  FakeNetPeer& second = AddPeer();
  Push(KeyFrame(0));
  EXPECT_EQ(0u, first.Sent().size());
  ASSERT_EQ(1u, second.Sent().size());
  Push(KeyFrame(1));
  EXPECT_EQ(1u, first.Sent().size());
  Push(KeyFrame(2));  // both busy: buffered
  EXPECT_EQ(1u, first.Sent().size());
  EXPECT_EQ(1u, second.Sent().size());
  EXPECT_EQ(100, Buffered());
}

TEST_F(StrategyTest, ThreeChunkRecordKeepsTheConnectionBusyUntilTheThirdSent) {
  FakeNetPeer& peer = AddPeer();
  const uint32_t recordLength = 2 * 10240 + 100;
  RefPtr<CPacket> big = KeyFrame(0, recordLength - 8);
  GopPacket small;
  small.frameSeq = 1;
  small.bitType = 1;
  RefPtr<CPacket> next = MakeGopPacket(small);
  Push(big);
  Push(next);
  std::vector<size_t> sizes;
  for (const auto& block : peer.Sent()) sizes.push_back(block.size());
  EXPECT_EQ((std::vector<size_t>{10240}), sizes);
  peer.FireSent(10240);
  EXPECT_EQ(2u, peer.Sent().size());
  peer.FireSent(10240);
  ASSERT_EQ(3u, peer.Sent().size());
  EXPECT_EQ(100u, peer.Sent()[2].size());
  EXPECT_EQ(next->GetLength(), static_cast<uint32_t>(Buffered())) << "still waiting";
  peer.FireSent(100);
  ASSERT_EQ(4u, peer.Sent().size()) << "idle after the third, and given the next packet";
  EXPECT_EQ(RecordText(*big) + RecordText(*next), peer.SentBytes());
  EXPECT_EQ(0, Buffered());
}

TEST_F(StrategyTest, OnTimerSendsTheControlPacketOnlyWhenNothingIsBuffered) {
  FakeNetPeer& first = AddPeer();
  FakeNetPeer& second = AddPeer();
  Push(KeyFrame(0));  // to the second connection, which stays busy
  Push(KeyFrame(1));  // to the first
  Push(KeyFrame(2));  // buffered
  FakeNetPeer& third = AddPeer();  // idle: a new link takes nothing by itself
  m_strategy->OnTimer();
  EXPECT_EQ(0u, third.Sent().size());

  second.AckLast();  // takes GOP 2; nothing is buffered now
  ASSERT_EQ(0, Buffered());
  first.AckLast();  // idle
  m_strategy->OnTimer();
  m_strategy->OnTimer();  // both are busy with it now
  const std::string control = RecordText(*ControlPacket());
  ASSERT_EQ(2u, first.Sent().size());
  EXPECT_EQ(control, first.Sent()[1]);
  ASSERT_EQ(1u, third.Sent().size());
  EXPECT_EQ(control, third.Sent()[0]);
  ASSERT_EQ(2u, second.Sent().size()) << "busy with GOP 2";
  EXPECT_EQ(RecordText(*KeyFrame(2)), second.Sent()[1]);
}

TEST_F(StrategyTest, OnTimerGoesOnPastAConnectionThatRefuses) {
  FakeNetPeer& first = AddPeer();
  FakeNetPeer& second = AddPeer();
  FakeNetPeer& third = AddPeer();
  first.SetSendAccepted(false);
  m_strategy->OnTimer();
  EXPECT_EQ(1, m_app.LinkClosed());
  EXPECT_EQ(1, first.Count("Delete"));
  EXPECT_EQ(1u, second.Sent().size());
  EXPECT_EQ(1u, third.Sent().size());
}

TEST_F(StrategyTest, AddLinkRefusesAnOlderLinkNumberAndLeavesThePeer) {
  FakeNetPeer older;
  LinkKey link = m_key;
  link.dwLinkNumber = m_key.dwLinkNumber - 1;
  EXPECT_FALSE(m_strategy->AddLink(&link, &older));
  EXPECT_EQ(nullptr, older.Sink());
  EXPECT_EQ(0, older.Count("Resume"));
  EXPECT_EQ(0, m_strategy->GetLinkCount());

  FakeNetPeer newer;
  link.dwLinkNumber = m_key.dwLinkNumber + 1;
  EXPECT_TRUE(m_strategy->AddLink(&link, &newer));
  EXPECT_NE(nullptr, newer.Sink());
  EXPECT_EQ(1, newer.Count("Resume"));
  FakeNetPeer failing;  // a Resume failure still leaves it listed
  failing.SetResumeResult(false);
  EXPECT_TRUE(m_strategy->AddLink(&m_key, &failing));
  EXPECT_EQ(2, m_strategy->GetLinkCount());
  m_strategy->Stop();
  EXPECT_EQ(1, newer.Count("Close"));
  EXPECT_EQ(1, newer.Count("Delete"));
  EXPECT_EQ(1, failing.Count("Delete"));
}

TEST_F(StrategyTest, StoppedStrategyTakesNoLinkButStillBuffers) {
  FakeNetPeer& peer = AddPeer();
  m_strategy->Stop();
  EXPECT_EQ(1, peer.Count("Close"));
  EXPECT_EQ(1, peer.Count("Delete"));
  EXPECT_EQ(0, m_strategy->GetLinkCount());
  FakeNetPeer late;
  EXPECT_FALSE(m_strategy->AddLink(&m_key, &late)) << "nobody would ever close it";
  EXPECT_EQ(0, late.Count("Resume"));
  Push(KeyFrame(0));
  EXPECT_EQ(100, Buffered());
}

// --- connections ending ----------------------------------------------------

TEST_F(StrategyTest, PeerCloseRemovesTheConnectionAndTellsTheSession) {
  FakeNetPeer& first = AddPeer();
  FakeNetPeer& second = AddPeer();
  second.FireClose(0);
  EXPECT_EQ(1, m_app.LinkClosed());
  EXPECT_EQ(m_key.dwLinkNumber, m_app.LastKey().dwLinkNumber);
  EXPECT_EQ(0x12u, m_app.LastKey().dwMmidLow);
  EXPECT_EQ(1, second.Count("Close"));
  EXPECT_EQ(1, second.Count("Delete"));
  EXPECT_EQ(1, m_strategy->GetLinkCount());
  Push(KeyFrame(0));
  EXPECT_EQ(1u, first.Sent().size());
}

TEST_F(StrategyTest, RemoveLinkClosesTheLastConnectionQuietly) {
  FakeNetPeer& first = AddPeer();
  FakeNetPeer& second = AddPeer();
  m_strategy->RemoveLink();
  EXPECT_EQ(1, second.Count("Close"));
  EXPECT_EQ(1, second.Count("Delete"));
  EXPECT_EQ(0, first.Count("Close"));
  EXPECT_EQ(0, m_app.LinkClosed());
  m_strategy->RemoveLink();
  m_strategy->RemoveLink();  // none left: nothing
  EXPECT_EQ(1, first.Count("Delete"));
  EXPECT_EQ(0, m_strategy->GetLinkCount());
}

TEST_F(StrategyTest, EventsAfterStopDoNothing) {
  FakeNetPeer& peer = AddPeer();
  Larkspan::INetPeerSink* const trans = peer.Sink();
  trans->AddRef();  // the test keeps the transport to fire at it after Stop
  m_strategy->Stop();
  trans->OnClose(0);
  trans->OnSent(10);
  EXPECT_EQ(0, m_app.LinkClosed());
  trans->Release();
}

// A refused chunk would leave a hole in the stream record: the connection
// ends as if its peer had closed, and the others go on.
TEST_F(StrategyTest, RefusedChunkEndsThatConnection) {
  struct Case {
    const char* name;
    bool refuseFirstChunk;
  };
  for (const Case c : {Case{"first chunk", true}, Case{"later chunk", false}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    m_peers.clear();
    SetUp();
    FakeNetPeer& first = AddPeer();
    FakeNetPeer& second = AddPeer();
    const int closedBefore = m_app.LinkClosed();
    RefPtr<CPacket> big = KeyFrame(0, 15000);  // two chunks
    if (c.refuseFirstChunk) second.SetSendAccepted(false);
    Push(big);  // to the second connection
    if (!c.refuseFirstChunk) {
      ASSERT_EQ(1u, second.Sent().size());
      second.SetSendAccepted(false);
      second.FireSent(10240);
    }
    EXPECT_EQ(closedBefore + 1, m_app.LinkClosed());
    EXPECT_EQ(1, second.Count("Close"));
    EXPECT_EQ(1, second.Count("Delete"));
    EXPECT_EQ(1, m_strategy->GetLinkCount());
    Push(KeyFrame(1));
    ASSERT_EQ(1u, first.Sent().size());
    EXPECT_EQ(1u, ParseRecords(first.SentBytes()).size());
  }
}

// --- flow control ----------------------------------------------------------

struct FlowCase {
  const char* name;
  uint32_t lastFrameLength;  // the push that crosses the bound
  uint64_t trimmed, stubbed, dropped;
  std::vector<SentPacket> expected;  // after the busy packet
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class FlowCtrlTest : public StrategyTest, public ::testing::WithParamInterface<FlowCase> {};

// One connection at its first estimate, 131072: NetCapacity 104857, bound
// 117964. GOP 10 and GOP 20 each hold a key frame and an independent frame
// with a droppable tail; GOP 20 also holds big reference frames.
TEST_P(FlowCtrlTest, LevelsRunOldestGopFirstAndStopWhenEnough) {
  const FlowCase& c = GetParam();
  FakeNetPeer& peer = AddPeer();
  Push(KeyFrame(0));  // keeps the connection busy
  auto frame = [](uint32_t gop, uint32_t frame, uint16_t seq, uint32_t length, uint8_t bitType, bool droppable) {
    GopPacket g;
    g.gopSeq = gop;
    g.frameSeq = frame;
    g.packetSeq = seq;
    g.length = length;
    g.bitType = bitType;
    g.droppable = droppable;
    g.totalPacket = 2;
    g.cPacketNum = 1;
    return MakeGopPacket(g);
  };
  for (uint32_t gop : {10u, 20u}) {
    Push(frame(gop, gop, 0, 1000, 0, false));
    Push(frame(gop, gop + 1, 0, 1000, 2, false));
    Push(frame(gop, gop + 1, 1, 20000, 2, true));
  }
  Push(frame(20, 22, 0, 60000, 1, false));
  ASSERT_EQ(104000, Buffered());
  std::vector<std::string> lines;
  zemrix::DebugSink previous = zemrix::SetDebugSink([&](const std::string& line) { lines.push_back(line); });
  Push(frame(20, 23, 0, c.lastFrameLength, 1, false));
  zemrix::SetDebugSink(previous);

  const uint32_t sendBufLen = 104000 + c.lastFrameLength;
  char line[200];
  std::snprintf(line, sizeof line, "(this=%p)CMSStrategy::FlowCtrl(SendBufLen=%d, NetCapacity=%d, FlowCtrlSize=%d)",
                static_cast<void*>(m_strategy.Get()), static_cast<int>(sendBufLen), 104857,
                static_cast<int>(sendBufLen - 104857));
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(line, lines[0]);
  const CMSStrategy::Counters counters = m_strategy->GetCounters();
  EXPECT_EQ(c.trimmed, counters.nFramesTrimmed);
  EXPECT_EQ(c.stubbed, counters.nFramesStubbed);
  EXPECT_EQ(c.dropped, counters.nFramesDropped);

  Drain(peer);
  std::vector<SentPacket> sent = ParseRecords(peer.SentBytes());
  ASSERT_FALSE(sent.empty());
  sent.erase(sent.begin());
  EXPECT_EQ(c.expected, sent);
  EXPECT_EQ(c.stubbed, m_strategy->GetCounters().nStubsSent);
}

INSTANTIATE_TEST_SUITE_P(
    Strategy, FlowCtrlTest,
    ::testing::Values(
        // 118000: target 13143, met by trimming GOP 10's frame 11 alone.
        FlowCase{"TrimOldestOnly", 14000, 1, 0, 0,
                 {{10, 0, 1000}, {11, 0, 1000}, {20, 0, 1000}, {21, 0, 1000}, {21, 1, 20000}, {22, 0, 60000},
                  {23, 0, 14000}}},
        // 145357: target 40500; both trims free 40000, then GOP 10's frame 11
        // becomes a stub (959 bytes), GOP 20's stays.
        FlowCase{"TrimAllThenStubOldest", 41357, 2, 1, 0,
                 {{10, 0, 1000}, {11, 0, 41}, {20, 0, 1000}, {21, 0, 1000}, {22, 0, 60000}, {23, 0, 41357}}},
        // 300000: target 195143; trims and stubs everywhere, then reference
        // frames newest first, oldest GOP first: GOP 10's key frame, then
        // GOP 20's frame 23, which is enough.
        FlowCase{"EveryLevel", 196000, 2, 2, 2, {{11, 0, 41}, {20, 0, 1000}, {21, 0, 41}, {22, 0, 60000}}}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

TEST_F(StrategyTest, WithoutConnectionsAnyBufferedByteStartsAPass) {
  std::vector<std::string> lines;
  zemrix::DebugSink previous = zemrix::SetDebugSink([&](const std::string& line) { lines.push_back(line); });
  GopPacket ind;
  ind.frameSeq = 0;
  ind.bitType = 2;
  ind.length = 500;
  Push(MakeGopPacket(ind));
  zemrix::SetDebugSink(previous);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("SendBufLen=500, NetCapacity=0, FlowCtrlSize=500)"));
  EXPECT_EQ(41, Buffered()) << "stubbed at level 3";
}

// --- received records and statistics ---------------------------------------

TEST_F(StrategyTest, ReceivedRecordsReachTheSessionWhenValid) {
  RefPtr<CPacket> packet = KeyFrame(3, 120);
  packet->SetSourceId(0x12, 0x34);
  const std::string bytes(reinterpret_cast<const char*>(packet->GetData()), packet->GetLength());
  m_strategy->OnRecv(bytes.data(), static_cast<int>(bytes.size()));
  m_strategy->OnRecv(bytes.data(), 39);
  m_strategy->OnRecv(nullptr, 120);
  std::string broken = bytes;
  broken[0] = 0;  // not RTP version 2
  m_strategy->OnRecv(broken.data(), static_cast<int>(broken.size()));
  const auto packets = m_app.Packets();
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), packets[0]);
  m_strategy->Stop();
  m_strategy->OnRecv(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(1u, m_app.Packets().size());
}

// The strategy's clock reaches each connection's estimate: four 10240-byte
// records acknowledged a second apart measure 40960 bytes over 3000 ms.
TEST_F(StrategyTest, ConnectionsMeasureWithTheStrategysClock) {
  FakeNetPeer& peer = AddPeer();
  for (uint32_t gop = 0; gop < 4; ++gop) Push(KeyFrame(gop, 10240 - 8));
  EXPECT_EQ(131072, Capacity());
  for (uint32_t second = 1; second <= 4; ++second) {
    m_nowMs = second * 1000;
    ASSERT_TRUE(peer.AckLast());
  }
  EXPECT_EQ(4u, peer.Sent().size());
  EXPECT_EQ(static_cast<int32_t>(40960.0f / 3000.0f * 1000.0f * 1.1f), Capacity());
}

TEST_F(StrategyTest, StatisticsAndCounters) {
  FakeNetPeer& first = AddPeer();
  FakeNetPeer& second = AddPeer();
  EXPECT_EQ(2 * 131072, Capacity());
  Push(KeyFrame(0, 15000));  // two chunks on the second connection
  Push(KeyFrame(1, 200));    // one on the first
  Push(KeyFrame(2, 300));    // buffered
  EXPECT_EQ(300, Buffered());
  second.FireSent(10240);
  CMSStrategy::Counters counters = m_strategy->GetCounters();
  EXPECT_EQ(2u, counters.nPacketsSent);
  EXPECT_EQ(10240u + 208u + (15008u - 10240u), counters.nBytesSent);
  EXPECT_EQ(2u, counters.nConnections);
  first.FireClose();
  counters = m_strategy->GetCounters();
  EXPECT_EQ(1u, counters.nConnections);
  (void)first;
}

}  // namespace
