// The audio session and strategy over real loopback connections of the
// peer-network library, against a small server inside the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestDoubles.h"
#include "ConnectSink.h"
#include "CTestServer.h"
#include "Signal.h"
#include "frame/RefPtr.h"
#include "larkspan/NetPeer.h"
#include "transport/CAudioSession.h"
#include "transport/CAudioStrategy_TCP.h"

namespace {

// A thread-safe session stand-in for a strategy used on its own.
class CountingApp final : public IStrategyApp {
 public:
  void OnPacket(CPacket* packet) override {
    m_signal.Update([&] { m_nBytes += packet->GetLength(); ++m_nPackets; });
  }
  void OnLinkClosed(const LinkKey*) override {
    m_signal.Update([&] { ++m_nClosed; });
  }
  bool WaitPackets(int count) { return m_signal.Wait([&] { return m_nPackets >= count; }); }
  int Closed() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_nClosed;
  }

 private:
  Signal m_signal;
  int m_nPackets = 0;
  long long m_nBytes = 0;
  int m_nClosed = 0;
};

class AudioLoopbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(0, InitLarkspan(2)); }

  // A connected peer handed over as link setup leaves it: no sink, suspended.
  Larkspan::INetPeer* ConnectedPeer(std::shared_ptr<CServerConn>* server) {
    Larkspan::INetPeer* peer = CreateNetPeer();
    if (!peer) return nullptr;
    Larkspan::NetPeerConfig config;
    std::memset(&config, 0, sizeof config);
    std::strcpy(config.szRemoteHost, "127.0.0.1");
    config.wRemotePort = m_server.Port();
    config.dwTransport = Larkspan::kTransportTcp;
    config.dwFlags = 1;
    ConnectSink& sink = m_connectSinks.emplace_back();
    config.pSink = &sink;
    if (peer->SetConfig(&config) && peer->Open()) *server = m_server.Accept();
    if (!*server || !sink.WaitConnected()) {
      peer->Close();
      DelNetPeer(peer);
      return nullptr;
    }
    config.pSink = nullptr;
    peer->SetConfig(&config);
    peer->Suspend();
    return peer;
  }

  // Outlive every peer: a peer reaches its sink until its hand-over.
  std::deque<ConnectSink> m_connectSinks;
  CTestServer m_server;
};

TEST_F(AudioLoopbackTest, PacketsLeaveAsRecordsAndRecordsComeBackAsPackets) {
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = ConnectedPeer(&server);
  ASSERT_NE(nullptr, peer);
  server->Collect();

  RecordingOwner owner;
  CAudioSession session(&owner);
  ASSERT_TRUE(session.Start(1, nullptr));
  session.ReserveSlot(2, 5);
  const LinkKey key{2, 0, 5};
  bool taken = false;
  session.AcceptLink(&key, peer, &taken);
  ASSERT_TRUE(taken);

  std::string expected;
  for (int round = 0; round < 4; ++round) {
    for (uint32_t length : {41u, 1000u, 4380u, 10233u, 30000u, 700u}) {
      RefPtr<CPacket> p = MakeAudioPacket(length, static_cast<uint8_t>(length + round));
      session.SendPacket(p.Get());
      expected += RecordOf(*p);
    }
  }
  ASSERT_TRUE(server->WaitReceived(expected.size()));
  EXPECT_EQ(expected, server->Received());

  std::vector<std::string> sent;
  std::string stream;
  for (uint32_t length : {48u, 5000u, 20000u}) {
    sent.push_back(BytesOf(*MakeAudioPacket(length, static_cast<uint8_t>(length))));
    stream += RecordOf(sent.back());
  }
  // In pieces that cut records and their headers.
  server->Write(stream.substr(0, 5));
  server->Write(stream.substr(5, 9000));
  server->Write(stream.substr(9005));
  EXPECT_TRUE(owner.WaitPackets(sent.size()));
  EXPECT_EQ(sent, owner.Packets());
  session.StopAll();
  EXPECT_TRUE(server->WaitEnded());
}

// Packets flow both ways (the server echoes every byte) while the server
// and the strategy close the connection at the same time.
TEST_F(AudioLoopbackTest, ClosingFromBothEndsWhilePacketsFlow) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::shared_ptr<CServerConn> server;
    Larkspan::INetPeer* peer = ConnectedPeer(&server);
    ASSERT_NE(nullptr, peer);
    server->Echo();
    CountingApp app;
    const LinkKey key{0, 0, 1};
    RefPtr<CAudioStrategy_TCP> strategy = RefPtr<CAudioStrategy_TCP>::Adopt(new CAudioStrategy_TCP(&key, &app, peer));
    ASSERT_TRUE(strategy->Init());

    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
      for (uint32_t i = 0; pushing; ++i) {
        RefPtr<CPacket> p = MakeAudioPacket(41 + (i * 997) % 12000, static_cast<uint8_t>(i));
        strategy->PushPacket(p.Get());
        if (i % 64 == 0) strategy->OnTimer();
      }
    });
    ASSERT_TRUE(app.WaitPackets(20));

    Signal closed;
    bool done = false;
    std::thread closer([&] {
      if (round % 2) strategy->RemoveLink();
      strategy->Stop();
      closed.Update([&] { done = true; });
    });
    server->Close();
    if (!closed.Wait([&] { return done; })) {
      ADD_FAILURE() << "closing the strategy did not end";
      std::abort();  // a lock cycle: end here rather than hang
    }
    closer.join();
    pushing = false;
    pusher.join();
    EXPECT_EQ(0, strategy->GetLinkCount());
    EXPECT_LE(app.Closed(), 1);
    EXPECT_TRUE(server->WaitEnded());
  }
}

// The server closes a link while the task thread keeps sending: the close
// reported on the peer-network thread takes the slot out of the rotation.
TEST_F(AudioLoopbackTest, AServerCloseTakesTheSlotOutWhilePacketsAreSent) {
  RecordingOwner owner;
  CAudioSession session(&owner);
  ASSERT_TRUE(session.Start(1, nullptr));
  std::shared_ptr<CServerConn> servers[2];
  for (uint32_t slot = 0; slot < 2; ++slot) {
    Larkspan::INetPeer* peer = ConnectedPeer(&servers[slot]);
    ASSERT_NE(nullptr, peer);
    servers[slot]->Echo();
    session.ReserveSlot(slot, 3);
    const LinkKey key{slot, 0, 3};
    bool taken = false;
    session.AcceptLink(&key, peer, &taken);
    ASSERT_TRUE(taken);
  }
  RefPtr<CPacket> p = MakeAudioPacket(300, 1);
  for (int i = 0; i < 50; ++i) session.SendPacket(p.Get());
  ASSERT_TRUE(owner.WaitPackets(50));
  servers[1]->Close();
  for (int i = 0; i < 10000000 && owner.ClosedLinks().empty(); ++i) session.SendPacket(p.Get());
  ASSERT_EQ(1u, owner.ClosedLinks().size());
  EXPECT_EQ(1u, owner.ClosedLinks()[0].key.dwMmidLow);
  const LinkKey closed = owner.ClosedLinks()[0].key;
  bool released = true;
  session.ReleaseLink(&closed, &released);
  EXPECT_FALSE(released);
  // Only slot 0 is left: what is sent now goes there and comes back.
  RefPtr<CPacket> marked = MakeAudioPacket(301, 2);
  for (int i = 0; i < 20; ++i) session.SendPacket(marked.Get());
  EXPECT_TRUE(owner.WaitPacketsOfLength(301, 20));
  EXPECT_TRUE(servers[1]->WaitEnded());
  session.StopAll();
  EXPECT_TRUE(servers[0]->WaitEnded());
}

}  // namespace
