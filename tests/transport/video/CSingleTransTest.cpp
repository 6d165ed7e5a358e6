#include "transport/CSingleTrans.h"

#include <gtest/gtest.h>

#include <string>

#include "StrategyFixture.h"

namespace {

// A transport of the fixture's strategy, on a peer of its own; not listed in
// the strategy, so the strategy's side of each event does nothing.
class SingleTransTest : public StrategyTest {
 protected:
  void SetUp() override {
    StrategyTest::SetUp();
    m_trans = MakeRef<CSingleTrans>(m_strategy.Get(), [this] { return m_nowMs; }, &FakeNetPeer::Delete);
    ASSERT_TRUE(m_trans);
    ASSERT_TRUE(m_trans->Attach(&m_peer));
  }
  void TearDown() override {
    m_trans->Close();
    m_trans.Reset();
    StrategyTest::TearDown();
  }

  std::string ValidRecord(uint32_t frameSeq, uint32_t length) {
    RefPtr<CPacket> packet = KeyFrame(frameSeq, length);
    packet->SetSourceId(7, 8);
    return RecordText(*packet);
  }

  FakeNetPeer m_peer;
  RefPtr<CSingleTrans> m_trans;
};

TEST_F(SingleTransTest, AttachMakesItTheSinkAndResumes) {
  EXPECT_EQ(static_cast<Larkspan::INetPeerSink*>(m_trans.Get()), m_peer.Sink());
  EXPECT_EQ(1, m_peer.Count("Resume"));
  FakeNetPeer other;
  other.SetResumeResult(false);
  EXPECT_FALSE(m_trans->Attach(&other));
  EXPECT_EQ(1, m_peer.Count("Close")) << "the current peer is closed first";
  EXPECT_EQ(1, m_peer.Count("Delete"));
  m_trans->Close();
  m_trans->Close();
  EXPECT_EQ(1, other.Count("Close"));
  EXPECT_EQ(1, other.Count("Delete"));
}

TEST_F(SingleTransTest, ReceivedBlocksYieldWholeRecordsOnly) {
  const std::string records = ValidRecord(1, 100) + ValidRecord(2, 300) + ValidRecord(3, 200);
  const size_t twoAndAHalf = 108 + 308 + 104;
  m_peer.FireRecv(records.substr(0, twoAndAHalf));
  EXPECT_EQ(2u, m_app.Packets().size());
  m_peer.FireRecv(records.substr(twoAndAHalf));
  const auto packets = m_app.Packets();
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ(ValidRecord(3, 200).substr(8), std::string(packets[2].begin(), packets[2].end()));
}

TEST_F(SingleTransTest, NullOrNegativeReceiveDoesNothing) {
  const std::string record = ValidRecord(1, 100);
  m_peer.FireRecv(record.substr(0, 50));
  m_peer.FireRecvRaw(nullptr, 10);
  m_peer.FireRecvRaw(record.data(), -1);
  m_peer.FireRecv(record.substr(50));  // the reader kept its place
  EXPECT_EQ(1u, m_app.Packets().size());
}

TEST_F(SingleTransTest, WritesOneChunkPerCall) {
  RefPtr<CPacket> packet = KeyFrame(1, 2 * 10240 + 92);  // record 2 x 10240 + 100
  m_trans->SetIdle(false);
  uint32_t written = 0;
  EXPECT_EQ(CSingleTrans::SendResult::kWritten, m_trans->Send(packet.Get(), &written));
  EXPECT_EQ(10240u, written);
  EXPECT_EQ(CSingleTrans::SendResult::kWritten, m_trans->SendChunk(&written));
  EXPECT_EQ(CSingleTrans::SendResult::kWritten, m_trans->SendChunk(&written));
  EXPECT_EQ(100u, written);
  EXPECT_EQ(CSingleTrans::SendResult::kNothing, m_trans->SendChunk());
  EXPECT_EQ(RecordText(*packet), m_peer.SentBytes());
}

TEST_F(SingleTransTest, SendChunkAfterCloseKeepsTheChunks) {
  RefPtr<CPacket> packet = KeyFrame(1, 15000);
  ASSERT_EQ(CSingleTrans::SendResult::kWritten, m_trans->Send(packet.Get()));
  m_trans->Close();
  EXPECT_EQ(CSingleTrans::SendResult::kNothing, m_trans->SendChunk());
  FakeNetPeer next;
  m_trans->Attach(&next);
  EXPECT_EQ(CSingleTrans::SendResult::kWritten, m_trans->SendChunk());
  EXPECT_EQ(RecordText(*packet).substr(10240), next.SentBytes()) << "the second chunk was kept";
  m_trans->Close();
}

TEST_F(SingleTransTest, RefusedChunkIsReported) {
  RefPtr<CPacket> packet = KeyFrame(1, 100);
  m_peer.SetSendAccepted(false);
  EXPECT_EQ(CSingleTrans::SendResult::kRefused, m_trans->Send(packet.Get()));
}

// Idle time stays out of the estimate: 400,000 bytes over 3000 ms of which
// 1000 ms idle measure 200,000 bytes per second.
TEST_F(SingleTransTest, EstimateLeavesIdleTimeOut) {
  m_trans->SetIdle(false);
  m_nowMs = 1000;
  m_peer.FireSent(100000);
  m_nowMs = 2000;
  m_peer.FireSent(100000);
  m_trans->SetIdle(true);
  m_nowMs = 3000;
  m_trans->SetIdle(false);
  m_peer.FireSent(100000);
  m_nowMs = 4000;
  m_peer.FireSent(100000);
  EXPECT_EQ(static_cast<int32_t>(200000.0f * 1.1f), m_trans->GetBandwidth());
}

}  // namespace
