// Many connections at once, each with its own bytes.
#include <string>

#include "PeerTest.h"

namespace {

// Opens 500 connections side by side, has the server echo on each, then sends 1000 bytes per peer
// and checks that each sink gets back its own bytes, one OnSent and no close.
constexpr int kPeers = 500;
constexpr size_t kMessage = 1000;

TEST_F(PeerTest, FiveHundredPeersAtOnceEachGetTheirOwnEcho) {
  std::vector<RecordingSink*> sinks;
  std::vector<Larkspan::INetPeer*> peers;
  for (int i = 0; i < kPeers; ++i) {
    sinks.push_back(&NewSink());
    peers.push_back(NewPeer(sinks.back()));
    ASSERT_NE(nullptr, peers.back());
    ASSERT_TRUE(peers.back()->Open());
  }
  std::vector<std::shared_ptr<CServerConn>> servers;
  for (int i = 0; i < kPeers; ++i) {
    // Nothing ties servers[i] to peers[i]; the order does not matter, since every accepted
    // connection just echoes.
    servers.push_back(m_server.Accept());
    ASSERT_NE(nullptr, servers.back()) << "accepted " << i;
    servers.back()->Echo();
  }
  for (int i = 0; i < kPeers; ++i) {
    ASSERT_TRUE(sinks[i]->Wait([](const SinkLog& log) { return log.nConnects == 1; })) << "peer " << i;
    ASSERT_TRUE(sinks[i]->Log().bConnectOk) << "peer " << i;
  }
  // Every connection is open now; each carries a message of its own.
  for (int i = 0; i < kPeers; ++i) {
    // The index is the seed, so bytes delivered to another peer's sink fail the comparison below.
    const std::string message = Pattern(i).Bytes(0, kMessage);
    ASSERT_TRUE(peers[i]->Send(message.data(), static_cast<int>(message.size())));
  }
  for (int i = 0; i < kPeers; ++i) {
    // With >=, surplus bytes end the wait and then fail the exact comparison.
    ASSERT_TRUE(sinks[i]->Wait([](const SinkLog& log) { return log.received.size() >= kMessage && log.nSent == 1; }))
        << "peer " << i;
    EXPECT_EQ(Pattern(i).Bytes(0, kMessage), sinks[i]->Log().received) << "peer " << i;
  }
  for (int i = 0; i < kPeers; ++i) CloseAndMark(peers[i], *sinks[i]);
  // Checked only after all peers are closed, so an event reaching an early-closed peer meanwhile
  // still counts.
  for (int i = 0; i < kPeers; ++i) {
    EXPECT_EQ(0, sinks[i]->Log().nLate);
    EXPECT_EQ(0, sinks[i]->Log().nCloses);
  }
}

}  // namespace
