#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "StrategyFixture.h"
#include "buffer/CPacketView.h"
#include "platform/DebugOutput.h"
#include "transport/ControlPacket.h"

namespace {

// --- GOP buffering ---------------------------------------------------------

// --- sending ---------------------------------------------------------------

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

// A peer drops a packet without a source identifier: the keep-alive carries
// the link's, like the video it stands in for.
TEST_F(StrategyTest, TheKeepAliveIsAValidControlPacketOfTheLinksSource) {
  FakeNetPeer& peer = AddPeer();
  m_strategy->OnTimer();
  ASSERT_EQ(1u, peer.Sent().size());
  std::string record = peer.Sent()[0];
  ASSERT_EQ(8u + 40 + 32, record.size());
  CPacketView packet(reinterpret_cast<uint8_t*>(&record[8]), 72);
  EXPECT_TRUE(packet.IsValidPacket());
  EXPECT_EQ(16, packet.GetPayloadType());
  EXPECT_EQ((uint64_t{m_key.dwMmidHigh} << 32) | m_key.dwMmidLow, packet.GetSourceId());
  EXPECT_EQ(std::string(32, '\xFF'), record.substr(48));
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
  FakeNetPeer failing;  // ended during the hand-over: taken, closed and reported
  failing.SetResumeResult(false);
  EXPECT_TRUE(m_strategy->AddLink(&m_key, &failing));
  EXPECT_EQ(1, m_strategy->GetLinkCount());
  EXPECT_EQ(1, failing.Count("Close"));
  EXPECT_EQ(1, m_app.LinkClosed());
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
    // Five chunks: four fit the budget of a link not yet measured.
    RefPtr<CPacket> big = KeyFrame(0, 50000);
    if (c.refuseFirstChunk) first.SetSendAccepted(false);
    Push(big);  // to the first connection
    if (!c.refuseFirstChunk) {
      ASSERT_EQ(4u, first.Sent().size());
      first.SetSendAccepted(false);
      first.FireSent(4 * 10240);
    }
    EXPECT_EQ(closedBefore + 1, m_app.LinkClosed());
    EXPECT_EQ(1, first.Count("Close"));
    EXPECT_EQ(1, first.Count("Delete"));
    EXPECT_EQ(1, m_strategy->GetLinkCount());
    EXPECT_EQ(0u, second.Sent().size()) << "the rest of a GOP whose key frame was lost never goes";
    Push(KeyFrame(1));
    EXPECT_EQ(RecordText(*KeyFrame(1)), second.SentBytes());
  }
}

// What reaches the wire is each frame's stream record byte for byte, however
// the strategy cuts and gathers it: around the chunk size and far past it.
TEST_F(StrategyTest, TheWireCarriesEachFramesRecordByteForByte) {
  FakeNetPeer& peer = AddPeer();
  std::string expected;
  uint32_t gop = 0;
  for (uint32_t picture : {1u, 10240u, 10241u, 1u << 20}) {
    SCOPED_TRACE(picture);
    // Bytes the frame's own, so that a slice out of place shows.
    std::vector<uint8_t> bytes(picture);
    for (uint32_t i = 0; i < picture; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + picture);
    RefPtr<CPacket> frame = RefPtr<CPacket>::Adopt(CPacket::Create());
    ASSERT_TRUE(frame->BuildFromPayload(bytes.data(), picture));
    frame->CopyHeaderFrom(*KeyFrame(gop++, CPacketView::kHeaderSize + picture));
    expected += RecordText(*frame);
    Push(frame);
    Drain(peer);
    ASSERT_EQ(expected.size(), peer.SentBytes().size());
    EXPECT_TRUE(expected == peer.SentBytes());
  }
}

// --- received records and statistics ---------------------------------------

// Acknowledgements that make room come with no event: the strategy asks to
// be woken while frames wait on them, and the wake carries what now fits.
std::map<Larkspan::INetPeer*, Larkspan::NetPeerDelivery> g_figures;
bool ProbeFigures(Larkspan::INetPeer* peer, Larkspan::NetPeerDelivery* figures) {
  const auto it = g_figures.find(peer);
  if (it == g_figures.end()) return false;
  *figures = it->second;
  return true;
}

TEST(StrategyWake, AWakeCarriesWhatAcknowledgementsMadeRoomFor) {
  uint32_t nowMs = 1;
  LinkKey key{0x12, 0x34, 5};
  RecordingApp app;
  std::vector<uint32_t> wakes;
  VideoPeerHooks hooks;
  hooks.deletePeer = &FakeNetPeer::Delete;
  hooks.probe = &ProbeFigures;
  hooks.wake = [&](CMSStrategy&, uint32_t delayMs) { wakes.push_back(delayMs); };
  RefPtr<CMSStrategy> strategy = RefPtr<CMSStrategy>::Adopt(new CMSStrategy(&key, &app, [&] { return nowMs; }, hooks));
  ASSERT_TRUE(strategy->Init());
  FakeNetPeer peer;
  g_figures[&peer] = Larkspan::NetPeerDelivery{};
  ASSERT_TRUE(strategy->AddLink(&key, &peer));
  strategy->PushPacket(KeyFrame(0, 200000).Get());
  const size_t startBudget = peer.Sent().size();
  ASSERT_GT(startBudget, 0u);
  EXPECT_EQ(std::vector<uint32_t>{VideoLinkController::kAckPollMs}, wakes);

  uint64_t written = 0;
  for (const std::string& block : peer.Sent()) written += block.size();
  g_figures[&peer] = Larkspan::NetPeerDelivery{written, written, written, 1000, Larkspan::kDeliveredRead};
  nowMs += VideoLinkController::kAckPollMs;
  strategy->OnWake(0);
  EXPECT_GT(peer.Sent().size(), startBudget);
  EXPECT_EQ(2u, wakes.size()) << "still more to carry";
  strategy->Stop();
  g_figures.clear();
}

TEST_F(StrategyTest, ReceivedRecordsReachTheSessionWhenValid) {
  RefPtr<CPacket> packet = KeyFrame(3, 120);
  packet->SetSourceId(0x12, 0x34);
  const std::vector<uint8_t> block = BytesOf(*packet);
  const std::string bytes(block.begin(), block.end());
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

}  // namespace
