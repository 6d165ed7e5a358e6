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
    m_trans = MakeRef<CSingleTrans>(m_strategy.Get(), 99, &FakeNetPeer::Delete, nullptr);
    ASSERT_TRUE(m_trans);
    m_trans->Adopt(&m_peer);
    ASSERT_TRUE(m_trans->Resume());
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

TEST_F(SingleTransTest, AdoptMakesItTheSinkAndCloseFreesThePeerOnce) {
  EXPECT_EQ(static_cast<Larkspan::INetPeerSink*>(m_trans.Get()), m_peer.Sink());
  EXPECT_EQ(1, m_peer.Count("Resume"));
  FakeNetPeer other;
  m_trans->Adopt(&other);
  EXPECT_EQ(1, m_peer.Count("Close")) << "the current peer is closed first";
  EXPECT_EQ(1, m_peer.Count("Delete"));
  other.SetResumeResult(false);
  EXPECT_FALSE(m_trans->Resume());
  m_trans->Close();
  m_trans->Close();
  EXPECT_EQ(1, other.Count("Close"));
  EXPECT_EQ(1, other.Count("Delete"));
  EXPECT_FALSE(m_trans->Write(KeyFrame(1, 100), 0, 108)) << "no peer";
}

// Slices of one record, cut anywhere (in the record header, across it and
// the packet header, in the payload), add up to the record. They go to the
// peer gathered, and the peer's reference to the packet is given back once
// it took them, or at once when it refused.
TEST_F(SingleTransTest, WritesAreSlicesOfTheRecord) {
  RefPtr<CPacket> packet = KeyFrame(4, 100);
  const std::string record = RecordText(*packet);
  const uint32_t cuts[] = {0, 3, 8, 9, 47, 49, 60, 108};
  for (size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i)
    ASSERT_TRUE(m_trans->Write(packet, cuts[i], cuts[i + 1] - cuts[i])) << cuts[i];
  EXPECT_EQ(record, m_peer.SentBytes());
  EXPECT_EQ(0, m_peer.Count("Send")) << "nothing copied for the peer";
  EXPECT_EQ(1, RefCountOf(*packet));
  m_peer.SetSendAccepted(false);
  EXPECT_FALSE(m_trans->Write(packet, 0, 8)) << "a refusal is reported";
  EXPECT_EQ(1, RefCountOf(*packet));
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

}  // namespace
