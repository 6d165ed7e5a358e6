// Handing a connection from one sink to the next: Suspend, PutBack, Resume.
#include <string>

#include "PeerTest.h"

namespace {

constexpr size_t kReply = 2048;
constexpr size_t kFirstWrite = 3000;
constexpr size_t kWhileSuspended = 200 * 1024;
constexpr size_t kAfterResume = 100 * 1024;

struct HandOverCase {
  const char* name;
  bool bCloseWhileSuspended;  // the remote ends the connection before Resume
  bool bResumeInsideEvent;    // Resume while the first sink's event still runs
};

class PeerHandOverTest : public PeerTest, public ::testing::WithParamInterface<HandOverCase> {};

// The first sink reads a 2048-byte reply as the link connector does, gives
// the bytes after it back in two pieces and lets go; the second sink must
// get exactly the rest of the stream, put-back bytes first.
TEST_P(PeerHandOverTest, NextOwnerGetsEveryLaterByteOnce) {
  const HandOverCase& c = GetParam();
  const Pattern pattern(9);
  RecordingSink& first = NewSink();
  RecordingSink& second = NewSink();
  std::atomic<int> running{0};
  first.ShareRunning(&running);
  second.ShareRunning(&running);
  std::atomic<Larkspan::INetPeer*> peer{nullptr};
  std::string collected;  // inside the first sink's events only
  Gate handed;
  Gate resumed;
  std::atomic<size_t> handedAt{0};
  first.onRecv = [&](const char* data, int length) {
    if (handedAt.load() != 0) return;
    collected.append(data, static_cast<size_t>(length));
    if (collected.size() <= kReply) return;
    Larkspan::NetPeerConfig config;
    peer.load()->GetConfig(&config);
    config.pSink = nullptr;
    peer.load()->SetConfig(&config);
    peer.load()->Suspend();
    const std::string rest = collected.substr(kReply);
    const size_t half = rest.size() / 2;
    if (half > 0) peer.load()->PutBack(rest.data(), static_cast<int>(half));
    peer.load()->PutBack(rest.data() + half, static_cast<int>(rest.size() - half));
    handedAt = collected.size();
    handed.Open();
    if (c.bResumeInsideEvent) {
      ASSERT_TRUE(resumed.WaitOpen());
    }
  };

  std::shared_ptr<CServerConn> server;
  peer = Connect(first, &server);
  ASSERT_NE(nullptr, peer.load());
  server->Collect();
  server->Write(pattern.Bytes(0, kFirstWrite));
  ASSERT_TRUE(handed.WaitOpen());
  size_t total = kFirstWrite + kWhileSuspended;
  server->Write(pattern.Bytes(kFirstWrite, kWhileSuspended));
  if (c.bCloseWhileSuspended) server->Close();
  ASSERT_TRUE(server->WaitWritten(total));

  Larkspan::NetPeerConfig config;
  peer.load()->GetConfig(&config);
  EXPECT_EQ(nullptr, config.pSink);
  config.pSink = &second;
  ASSERT_TRUE(peer.load()->SetConfig(&config));
  EXPECT_TRUE(peer.load()->Resume());
  resumed.Open();
  if (!c.bCloseWhileSuspended) {
    server->Write(pattern.Bytes(total, kAfterResume));
    total += kAfterResume;
  }

  const size_t expected = total - kReply;
  ASSERT_TRUE(second.Wait([&](const SinkLog& log) {
    return log.received.size() >= expected && log.nCloses == (c.bCloseWhileSuspended ? 1 : 0);
  }));
  CloseAndMark(peer.load(), second);
  const SinkLog firstLog = first.Log();
  const SinkLog secondLog = second.Log();
  EXPECT_EQ(pattern.Bytes(0, handedAt.load()), firstLog.received);
  EXPECT_EQ(0, firstLog.nCloses);
  EXPECT_TRUE(pattern.Bytes(kReply, expected) == secondLog.received);
  EXPECT_EQ(expected, secondLog.received.size());
  EXPECT_EQ(0, secondLog.nConnects + secondLog.nSent);
  if (c.bCloseWhileSuspended) {
    EXPECT_EQ(0, secondLog.nCloseValue);
  }
  EXPECT_FALSE(firstLog.bOverlap || secondLog.bOverlap);
  EXPECT_EQ(0, first.Refs() + second.Refs());
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerHandOverTest,
                         ::testing::Values(HandOverCase{"MoreBytesArriving", false, false},
                                           HandOverCase{"ResumedDuringTheFirstSinksEvent", false, true},
                                           HandOverCase{"RemoteClosedWhileSuspended", true, false},
                                           HandOverCase{"RemoteClosedAndResumedDuringEvent", true, true}),
                         [](const ::testing::TestParamInfo<HandOverCase>& test) { return std::string(test.param.name); });

// Events are held while suspended and come, in order, after Resume; more
// bytes than the library holds for a suspended peer wait in the socket.
TEST_F(PeerTest, SuspendHoldsEventsUntilResume) {
  constexpr size_t kBytes = 1024 * 1024;
  const Pattern pattern(4);
  RecordingSink& sink = NewSink();
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  server->Collect();
  peer->Suspend();
  ASSERT_TRUE(peer->Send("ab", 2));
  server->Write(pattern.Bytes(0, kBytes));
  server->Close();
  ASSERT_TRUE(server->WaitReceived(2));
  ASSERT_TRUE(server->WaitWritten(kBytes / 2));
  EXPECT_EQ(1, sink.Log().nReturned);  // the connect only
  peer->PutBack("head", 4);
  EXPECT_TRUE(peer->Resume());
  ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nCloses == 1; }));
  CloseAndMark(peer, sink);
  const SinkLog log = sink.Log();
  EXPECT_TRUE("head" + pattern.Bytes(0, kBytes) == log.received);
  EXPECT_EQ(1, log.nSent);
}

}  // namespace
