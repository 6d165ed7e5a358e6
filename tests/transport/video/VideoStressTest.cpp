// One strategy over real loopback connections: packets flow while
// connections close from both ends (the server drops them, the session
// removes them) and new ones come up; then the strategy stops while packets
// are still pushed. Nothing may deadlock, no record may arrive damaged, and
// every peer and transport is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "ConnectSink.h"
#include "RecordServer.h"
#include "Signal.h"
#include "VideoTestSupport.h"
#include "larkspan/NetPeer.h"
#include "transport/CMSStrategy.h"

namespace {

constexpr int kConnections = 4;
constexpr int kRounds = 200;

// Only counts, as a session does (it queues).
class CountingApp final : public IStrategyApp {
 public:
  void OnPacket(CPacket*) override { ++nPackets; }
  void OnLinkClosed(const LinkKey*) override { ++nClosed; }
  std::atomic<int> nPackets{0};
  std::atomic<int> nClosed{0};
};

// A connected peer handed over as the connector does: no sink, suspended.
// The connecting sink may still be inside its last event meanwhile, so it
// lives as long as the test.
Larkspan::INetPeer* ConnectedPeer(uint16_t port, std::deque<ConnectSink>& sinks) {
  Larkspan::INetPeer* peer = CreateNetPeer();
  if (!peer) return nullptr;
  ConnectSink& sink = sinks.emplace_back();
  Larkspan::NetPeerConfig config;
  std::memset(&config, 0, sizeof config);
  std::strncpy(config.szRemoteHost, "127.0.0.1", sizeof config.szRemoteHost - 1);
  config.wRemotePort = port;
  config.dwTransport = Larkspan::kTransportTcp;
  config.dwFlags = 1;
  config.pSink = &sink;
  const bool ok = peer->SetConfig(&config) && peer->Open() && sink.WaitConnected();
  config.pSink = nullptr;
  peer->SetConfig(&config);
  peer->Suspend();  // what arrives now waits for the new owner
  if (!ok) {
    peer->Close();
    DelNetPeer(peer);
    return nullptr;
  }
  return peer;
}

// Packets of GOPs of 12 frames: a key frame, reference frames, independent
// frames with droppable tails; some records take several chunks.
RefPtr<CPacket> NextPacket(uint32_t n) {
  const uint32_t frame = n / 2;
  GopPacket g;
  g.gopSeq = frame - frame % 12;
  g.frameSeq = frame;
  g.packetSeq = static_cast<uint16_t>(n % 2);
  g.bitType = frame % 12 == 0 ? 0 : (frame % 3 == 0 ? 2 : 1);
  g.droppable = g.bitType == 2 && g.packetSeq == 1;
  g.totalPacket = 2;
  g.cPacketNum = 1;
  g.length = 200 + (n * 7919) % 24000;
  return MakeGopPacket(g);
}

// Runs `body` on a thread; a body that does not end in time is a deadlock,
// reported and ended at once rather than left hanging.
template <class F>
void WithinBound(std::chrono::seconds bound, F body) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread runner([&] {
    body();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  if (!cv.wait_for(lock, bound, [&] { return done; })) {
    std::fprintf(stderr, "video stress: no progress within %d s, deadlocked\n", static_cast<int>(bound.count()));
    std::fflush(stderr);
    std::abort();
  }
  lock.unlock();
  runner.join();
}

TEST(VideoStress, ConnectionsClosingFromBothEndsWhilePacketsFlow) {
  ASSERT_NE(0, InitLarkspan(2));
  RefPtr<CPacket> greetingPacket = KeyFrame(1, 300);
  greetingPacket->SetSourceId(5, 6);
  const std::string greeting = RecordText(*greetingPacket) + RecordText(*greetingPacket);
  RecordServer server(greeting);
  CountingApp app;
  std::deque<ConnectSink> connectSinks;  // outlive every peer
  const LinkKey key{5, 6, 1};
  CMSStrategy* const strategy = new CMSStrategy(&key, &app);
  ASSERT_TRUE(strategy->Init());

  std::atomic<bool> stopPushing{false};
  std::atomic<int> refused{0};
  WithinBound(std::chrono::seconds(60), [&] {
    std::thread producer([&] {
      for (uint32_t n = 0; !stopPushing.load(); ++n) {
        RefPtr<CPacket> packet = NextPacket(n);
        strategy->PushPacket(packet.Get());
        if (n % 64 == 0) strategy->OnTimer();
        if (n % 16 == 0) std::this_thread::yield();
      }
    });
    auto topUp = [&] {
      while (strategy->GetLinkCount() < kConnections) {
        Larkspan::INetPeer* peer = ConnectedPeer(server.Port(), connectSinks);
        ASSERT_NE(nullptr, peer);
        if (!strategy->AddLink(&key, peer)) {
          ++refused;
          peer->Close();
          DelNetPeer(peer);
        }
      }
    };
    topUp();
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0)
        server.CloseOne(static_cast<size_t>(round));
      else
        strategy->RemoveLink();
      // Let the stream run a little on the connections left.
      const uint64_t seen = server.Records();
      for (int spin = 0; spin < 1000 && server.Records() < seen + 20; ++spin) std::this_thread::yield();
      topUp();
    }
    strategy->Stop();  // while the producer still pushes
    stopPushing = true;
    producer.join();
    strategy->Release();
  });

  EXPECT_TRUE(server.WaitAllEnded());
  EXPECT_EQ(0u, server.Damaged());
  EXPECT_GT(server.Records(), 0u);
  EXPECT_EQ(0, refused.load());
  // Each RemoveLink is replaced at once; a server close only once the
  // strategy has seen it.
  EXPECT_GE(server.Accepted(), static_cast<size_t>(kConnections + kRounds / 2));
  EXPECT_GT(app.nPackets.load(), 0) << "the greetings came back through the strategy";
  EXPECT_LE(app.nClosed.load(), kRounds / 2) << "each connection the server closed is reported once at most";
  std::printf("records %llu, accepted %zu, closed by peers %d, received %d\n",
              static_cast<unsigned long long>(server.Records()), server.Accepted(), app.nClosed.load(),
              app.nPackets.load());
}

}  // namespace
