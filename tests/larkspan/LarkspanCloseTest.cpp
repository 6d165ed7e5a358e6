// Close: nothing reaches the sink after it, from any thread, even from
// inside the peer's own events.
#include <stdexcept>
#include <string>
#include <thread>

#include "PeerTest.h"

namespace {

constexpr uint64_t kFlood = 1ull << 40;  // more than any test runs to

// The server keeps writing; Close lands while events are being delivered.
TEST_F(PeerTest, CloseRacingInboundEventsEndsThem) {
  for (int round = 0; round < 20; ++round) {
    RecordingSink& sink = NewSink();
    sink.bKeepBytes = false;
    const Pattern pattern(round);
    std::atomic<uint64_t> received{0};
    sink.onRecv = [&](const char* data, int length) {
      EXPECT_TRUE(pattern.Matches(data, received.load(), static_cast<size_t>(length)));
      received += static_cast<uint64_t>(length);
    };
    std::shared_ptr<CServerConn> server;
    Larkspan::INetPeer* peer = Connect(sink, &server);
    ASSERT_NE(nullptr, peer);
    server->Collect();
    server->WriteStream(kFlood, round);
    ASSERT_TRUE(sink.Wait([&](const SinkLog& log) { return log.nRecvEvents >= 1 + round % 4; }));
    std::thread closer([&] { CloseAndMark(peer, sink); });
    closer.join();
    EXPECT_TRUE(server->WaitEnded());  // its writes fail once the peer is gone
    const SinkLog log = sink.Log();
    EXPECT_EQ(0, log.nLate);
    EXPECT_EQ(log.nReturned, log.nRecvEvents + 1);
    EXPECT_EQ(0, sink.Refs());
  }
}

// An event that runs while another thread calls Close ends before Close
// returns.
TEST_F(PeerTest, CloseWaitsForTheRunningEvent) {
  RecordingSink& sink = NewSink();
  Gate inside;
  Gate release;
  Signal closing;
  bool bClosing = false;
  std::atomic<bool> closeReturned{false};
  std::atomic<bool> sawCloseReturned{false};
  std::atomic<int> calls{0};
  sink.onRecv = [&](const char*, int) {
    if (calls++ != 0) return;
    inside.Open();
    ASSERT_TRUE(release.WaitOpen());
    sawCloseReturned = closeReturned.load();
  };
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  server->Write("x");
  ASSERT_TRUE(inside.WaitOpen());
  std::thread closer([&] {
    closing.Update([&] { bClosing = true; });
    peer->Close();
    closeReturned = true;
    sink.MarkClosed();
  });
  ASSERT_TRUE(closing.Wait([&] { return bClosing; }));
  release.Open();
  closer.join();
  ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nReturned == log.nBegun; }));
  EXPECT_FALSE(sawCloseReturned.load());
  EXPECT_EQ(0, sink.Log().nLate);
}

// A sink that throws out of an event gets its reference back, later events
// still come, and Close on another thread returns.
TEST_F(PeerTest, AnEventThatThrowsLeavesAPeerThatCloses) {
#if defined(_WIN32)
  // Each module of the 32-bit MinGW build carries its own unwinder: an
  // exception cannot leave this program for the library's frames at all.
  GTEST_SKIP() << "exceptions do not cross module boundaries here";
#endif
  RecordingSink& sink = NewSink();
  std::atomic<bool> thrown{false};
  sink.onRecv = [&](const char*, int) {
    if (!thrown.exchange(true)) throw std::runtime_error("sink failure");
  };
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  server->Write("a");
  ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nRecvEvents == 1; }));
  server->Write("b");
  EXPECT_TRUE(sink.Wait([](const SinkLog& log) { return log.received == "ab"; }));
  Signal closed;
  bool bClosed = false;
  std::thread closer([&] {
    peer->Close();
    closed.Update([&] { bClosed = true; });
  });
  if (!closed.Wait([&] { return bClosed; })) {
    ADD_FAILURE() << "Close still waits for the event that threw";
    closer.detach();  // stuck for good; the peer is let go with it
    Forget(peer);
    return;
  }
  closer.join();
  EXPECT_EQ(0, sink.Refs());
}

enum class Trigger { kConnect, kRecv, kSent, kClose };

struct InsideCase {
  const char* name;
  Trigger trigger;
};

class PeerCloseInsideTest : public PeerTest, public ::testing::WithParamInterface<InsideCase> {};

// As the audio link does on OnClose: Close and delete the peer from inside
// its own event. Neither deadlocks, and no event follows.
TEST_P(PeerCloseInsideTest, CloseAndDeleteFromInsideAnEvent) {
  const Trigger trigger = GetParam().trigger;
  RecordingSink& sink = NewSink();
  std::atomic<Larkspan::INetPeer*> peer{nullptr};
  Gate done;
  auto closeInside = [&] {
    Larkspan::INetPeer* own = peer.exchange(nullptr);
    if (!own) return;
    own->Close();
    sink.MarkClosed();
    DelNetPeer(own);
    done.Open();
  };
  sink.onConnect = [&](bool) {
    if (trigger == Trigger::kConnect) closeInside();
  };
  sink.onRecv = [&](const char*, int) {
    if (trigger == Trigger::kRecv) closeInside();
  };
  sink.onSent = [&](int) {
    if (trigger == Trigger::kSent) closeInside();
  };
  sink.onClose = [&](int) {
    if (trigger == Trigger::kClose) closeInside();
  };
  Larkspan::INetPeer* own = NewPeer(&sink);
  Forget(own);  // deleted inside its event
  peer = own;
  ASSERT_TRUE(own->Open());
  std::shared_ptr<CServerConn> server = m_server.Accept();
  ASSERT_NE(nullptr, server);
  server->Collect();
  if (trigger != Trigger::kConnect) {
    ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nReturned == 1; }));
  }
  if (trigger == Trigger::kRecv) server->WriteStream(kFlood, 1);
  if (trigger == Trigger::kSent) {
    ASSERT_TRUE(own->Send("x", 1));
  }
  if (trigger == Trigger::kClose) server->Close();
  ASSERT_TRUE(done.WaitOpen());
  ASSERT_TRUE(sink.WaitReleased());
  EXPECT_TRUE(server->WaitEnded());
  const SinkLog log = sink.Log();
  EXPECT_EQ(log.nBegun, log.nReturned);
  EXPECT_EQ(0, log.nLate);
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerCloseInsideTest,
                         ::testing::Values(InsideCase{"OnConnect", Trigger::kConnect}, InsideCase{"OnRecv", Trigger::kRecv},
                                           InsideCase{"OnSent", Trigger::kSent}, InsideCase{"OnClose", Trigger::kClose}),
                         [](const ::testing::TestParamInfo<InsideCase>& test) { return std::string(test.param.name); });

}  // namespace
