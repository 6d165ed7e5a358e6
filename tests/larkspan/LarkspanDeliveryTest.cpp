// What a connection has delivered (GetNetPeerDelivery): figures that follow
// what the reader takes, never go down and never pass what Send accepted.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "PeerTest.h"

namespace {

// Everything the peer accepted has reached the remote end: acknowledged, and
// known read where the kernel tells (where it cannot, written bytes may still
// wait in buffers and count as not delivered).
bool AllCarried(const Larkspan::NetPeerDelivery& d, uint64_t accepted) {
  return d.qwBytesAcked == accepted && (d.dwSource == Larkspan::kDeliveredWritten || d.qwBytesDelivered == accepted);
}

using Larkspan::NetPeerDelivery;

constexpr size_t kBlock = 16 * 1024;
// The slow reader's receive buffer (set to four reads) as its kernel counts
// it: the kernel doubles what it is asked for.
constexpr uint64_t kReaderBuffer = 2 * 4 * kBlock;
// Once Send refuses, the peer holds about a mebibyte unsent; both kernels
// together hold far less.
constexpr uint64_t kFarBelow = 512 * 1024;

#if defined(__linux__)
constexpr uint32_t kSource = Larkspan::kDeliveredRead;
// The reader's kernel charges each packet's bookkeeping to its buffer and
// sizes the window it offers by its own estimate of that share, so when
// full it holds a little more or less than the largest window it offered:
// within a quarter of the buffer in trials, three eighths allowed. A peer
// that left the reader's backlog out would be off by the whole buffer.
constexpr uint64_t kMargin = kReaderBuffer * 3 / 8;
#else
constexpr uint32_t kSource = Larkspan::kDeliveredWritten;
#endif

// Reads a peer's figures and checks what holds between any two readings.
class DeliveryReader {
 public:
  explicit DeliveryReader(Larkspan::INetPeer* peer) : m_peer(peer) {}

  NetPeerDelivery Read() {
    NetPeerDelivery now{};
    EXPECT_TRUE(GetNetPeerDelivery(m_peer, &now));
    EXPECT_EQ(kSource, now.dwSource);
    EXPECT_LE(now.qwBytesDelivered, now.qwBytesAccepted);
    EXPECT_GE(now.qwBytesDelivered, m_last.qwBytesDelivered);
    EXPECT_GE(now.qwBytesAccepted, m_last.qwBytesAccepted);
    m_last = now;
    return now;
  }

  // The figures come with no event: polls until `done` holds, within a bound.
  template <class P>
  bool ReadUntil(P done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(Read())) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  Larkspan::INetPeer* m_peer;
  NetPeerDelivery m_last{};
};

// Sends a pattern in blocks and counts what Send accepted.
class BlockSender {
 public:
  BlockSender(Larkspan::INetPeer* peer, uint64_t seed) : m_peer(peer), m_pattern(seed), m_block(kBlock, '\0') {}

  bool SendOne() {
    m_pattern.Fill(&m_block[0], m_nAccepted, m_block.size());
    if (!m_peer->Send(m_block.data(), static_cast<int>(m_block.size()))) return false;
    m_nAccepted += m_block.size();
    return true;
  }

  uint64_t Accepted() const { return m_nAccepted; }

 private:
  Larkspan::INetPeer* m_peer;
  Pattern m_pattern;
  std::string m_block;
  uint64_t m_nAccepted = 0;
};

class PeerDeliveryTest : public PeerTest {
 protected:
  // The peer learns of the room a reader made only from a segment that
  // carries the reader's window, and the reader's kernel sends one by
  // itself only when the window at least doubles: the reader answers once.
  static bool ReaderAnswers(CServerConn& server, RecordingSink& sink) {
    const size_t before = sink.Log().received.size();
    server.Write("a");
    return sink.Wait([&](const SinkLog& log) { return log.received.size() > before; });
  }
};

TEST_F(PeerDeliveryTest, AFreshConnectionCountsFromItsConnect) {
  RecordingSink& sink = NewSink();
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  DeliveryReader reader(peer);
  const NetPeerDelivery fresh = reader.Read();
  EXPECT_EQ(0u, fresh.qwBytesAccepted);
  EXPECT_EQ(0u, fresh.qwBytesDelivered);
#if defined(__linux__)
  EXPECT_NE(0u, fresh.dwMinRttUs);  // the handshake's round trip
#else
  EXPECT_EQ(0u, fresh.dwMinRttUs);
#endif

  const std::string request(2048, 'r');
  ASSERT_TRUE(peer->Send(request.data(), static_cast<int>(request.size())));
  EXPECT_EQ(request.size(), reader.Read().qwBytesAccepted);
  server->Collect();
  ASSERT_TRUE(server->WaitReceived(request.size()));
  ASSERT_TRUE(ReaderAnswers(*server, sink));
  EXPECT_TRUE(reader.ReadUntil([&](const NetPeerDelivery& d) { return AllCarried(d, request.size()); }));
  CloseAndMark(peer, sink);
}

// A reader that keeps up, then stalls until its buffer and the kernels'
// are full, then drains everything, slowly.
TEST_F(PeerDeliveryTest, DeliveredFollowsAReaderThatStallsAndDrains) {
  RecordingSink& sink = NewSink();
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  server->VerifySlowly(3, kBlock, std::chrono::milliseconds(1));
  DeliveryReader reader(peer);
  BlockSender sender(peer, 3);

  // Paced: the reader takes each block before the next, so the peer sees
  // the reader's whole window.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(sender.SendOne());
    EXPECT_EQ(sender.Accepted(), reader.Read().qwBytesAccepted);
    ASSERT_TRUE(server->WaitVerified(sender.Accepted()));
    reader.Read();
  }

  server->Hold();
  while (sender.SendOne()) {
  }
  ASSERT_TRUE(server->WaitHeld());
  const uint64_t read = server->Verified();
  EXPECT_EQ(sender.Accepted(), reader.Read().qwBytesAccepted);
  // Once the buffers have filled (delivered has not moved for 200
  // readings), delivered stays far below what Send accepted; where the
  // figure is what the reader read, it is close to that, not to what the
  // reader's kernel holds.
  NetPeerDelivery stalled{};
  int unchanged = 0;
  ASSERT_TRUE(reader.ReadUntil([&](const NetPeerDelivery& d) {
    unchanged = d.qwBytesDelivered == stalled.qwBytesDelivered ? unchanged + 1 : 0;
    stalled = d;
    return unchanged == 200;
  }));
  EXPECT_EQ(read, server->Verified());
  EXPECT_GE(stalled.qwBytesAccepted - stalled.qwBytesDelivered, kFarBelow);
#if defined(__linux__)
  EXPECT_LE(stalled.qwBytesDelivered, read + kMargin);
  EXPECT_GE(stalled.qwBytesDelivered + kMargin, read);
#endif

  server->Resume();
  ASSERT_TRUE(server->WaitVerified(sender.Accepted()));
  ASSERT_TRUE(ReaderAnswers(*server, sink));
  EXPECT_TRUE(reader.ReadUntil([&](const NetPeerDelivery& d) { return AllCarried(d, sender.Accepted()); }));
  CloseAndMark(peer, sink);
}

enum class Unconnected { kNull, kNeverOpened, kConnectFailed, kClosed, kEndedByRemote };

struct UnconnectedCase {
  const char* name;
  Unconnected state;
};

class PeerUnconnectedTest : public PeerDeliveryTest, public ::testing::WithParamInterface<UnconnectedCase> {};

TEST_P(PeerUnconnectedTest, GivesFalseAndZeroes) {
  RecordingSink& sink = NewSink();
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = nullptr;
  switch (GetParam().state) {
    case Unconnected::kNull:
      break;
    case Unconnected::kNeverOpened:
      peer = NewPeer(&sink);
      break;
    case Unconnected::kConnectFailed:
      peer = NewPeer(PeerConfig("127.0.0.1", FreePort(), &sink));
      ASSERT_TRUE(peer->Open());
      ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nConnects == 1; }));
      ASSERT_FALSE(sink.Log().bConnectOk);
      break;
    case Unconnected::kClosed:
      peer = Connect(sink, &server);
      ASSERT_NE(nullptr, peer);
      ASSERT_TRUE(peer->Send("ping", 4));
      CloseAndMark(peer, sink);
      break;
    case Unconnected::kEndedByRemote:
      peer = Connect(sink, &server);
      ASSERT_NE(nullptr, peer);
      server->Close();
      ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nCloses == 1; }));
      break;
  }
  NetPeerDelivery delivery;
  std::memset(&delivery, 0xA5, sizeof delivery);
  EXPECT_FALSE(GetNetPeerDelivery(peer, &delivery));
  const NetPeerDelivery zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &delivery, sizeof delivery));
  EXPECT_FALSE(GetNetPeerDelivery(peer, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerUnconnectedTest,
                         ::testing::Values(UnconnectedCase{"NullPeer", Unconnected::kNull},
                                           UnconnectedCase{"NeverOpened", Unconnected::kNeverOpened},
                                           UnconnectedCase{"ConnectFailed", Unconnected::kConnectFailed},
                                           UnconnectedCase{"Closed", Unconnected::kClosed},
                                           UnconnectedCase{"EndedByRemote", Unconnected::kEndedByRemote}),
                         [](const ::testing::TestParamInfo<UnconnectedCase>& test) { return std::string(test.param.name); });

TEST_F(PeerDeliveryTest, ANullDeliveryGivesFalse) {
  RecordingSink& sink = NewSink();
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  EXPECT_FALSE(GetNetPeerDelivery(peer, nullptr));
  CloseAndMark(peer, sink);
}

// Other threads query, and so does the peer's own event, while a stream
// runs and the connection ends: every reading that succeeds is sound, and
// once the connection has ended every reading fails.
class PeerDeliveryEndTest : public PeerDeliveryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PeerDeliveryEndTest, QueriesFromAnyThreadWhileTheConnectionEnds) {
  const bool remoteEnds = GetParam();
  constexpr int kPollers = 2;
  constexpr uint64_t kStream = 4 * 1024 * 1024;
  RecordingSink& sink = NewSink();
  sink.bKeepBytes = false;
  std::atomic<Larkspan::INetPeer*> peer{nullptr};
  std::atomic<int> inEvent{0};
  sink.onSent = [&](int) {
    NetPeerDelivery delivery;
    GetNetPeerDelivery(peer.load(), &delivery);
    ++inEvent;
  };
  std::shared_ptr<CServerConn> server;
  peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer.load());
  server->Verify(4);

  Signal started;
  int nStarted = 0;
  std::atomic<bool> sound{true};
  std::vector<std::thread> pollers;
  for (int i = 0; i < kPollers; ++i) {
    pollers.emplace_back([&] {
      NetPeerDelivery last{};
      NetPeerDelivery now{};
      bool first = true;
      while (GetNetPeerDelivery(peer.load(), &now)) {
        if (now.qwBytesDelivered > now.qwBytesAccepted || now.qwBytesDelivered < last.qwBytesDelivered ||
            now.qwBytesAccepted < last.qwBytesAccepted)
          sound = false;
        last = now;
        if (first) started.Update([&] { ++nStarted; });
        first = false;
        // At a pace a link might query: two threads in a tight loop could
        // keep the peer's own thread off the query's lock for long.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (first) started.Update([&] { ++nStarted; });
    });
  }
  // However the test leaves, the connection ends and the pollers stop.
  struct Join {
    std::function<void()> run;
    ~Join() { run(); }
  } join{[&] {
    peer.load()->Close();
    for (std::thread& poller : pollers) poller.join();
  }};
  ASSERT_TRUE(started.Wait([&] { return nStarted == kPollers; }));

  BlockSender sender(peer.load(), 4);
  while (sender.Accepted() < kStream) {
    if (sender.SendOne()) continue;
    const long long sent = sink.Log().nSentBytes;
    ASSERT_TRUE(sink.Wait([&](const SinkLog& log) { return log.nSentBytes > sent; }));
  }
  ASSERT_TRUE(server->WaitVerified(kStream / 2));
  if (remoteEnds) {
    server->Close();
    ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nCloses == 1; }));
  } else {
    CloseAndMark(peer.load(), sink);
  }
  NetPeerDelivery after;
  EXPECT_FALSE(GetNetPeerDelivery(peer.load(), &after));
  for (std::thread& poller : pollers) poller.join();
  pollers.clear();
  EXPECT_TRUE(sound.load());
  EXPECT_GT(inEvent.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerDeliveryEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return std::string(test.param ? "RemoteEnds" : "Closed");
                         });

}  // namespace
