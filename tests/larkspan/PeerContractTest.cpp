// The peer's contract, run against the library's peer and against the test
// double in tests/support, so that tests written against the double hold
// for the real thing.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FakeNetPeer.h"
#include "PeerTest.h"

namespace {

// A connected peer with the sink of the test, and its far end.
class ContractPeer {
 public:
  virtual ~ContractPeer() = default;
  virtual Larkspan::INetPeer* Peer() = 0;
  virtual void RemoteWrites(const std::string& bytes) = 0;
  virtual void RemoteCloses() = 0;
  // Waits until the far end has received `bytes`, all it was sent so far.
  virtual bool RemoteReceived(const std::string& bytes) = 0;
  // Lets the library do what it does by itself (deliver after Resume).
  virtual void LibraryRuns() = 0;
};

class RealPeer final : public ContractPeer {
 public:
  RealPeer(CTestServer& server, RecordingSink& sink) {
    m_peer = CreateNetPeer();
    if (!m_peer) return;
    const Larkspan::NetPeerConfig config = PeerConfig("127.0.0.1", server.Port(), &sink);
    if (!m_peer->SetConfig(&config) || !m_peer->Open()) return;
    m_server = server.Accept();
    if (!m_server || !sink.Wait([](const SinkLog& log) { return log.nConnects == 1; })) return;
    m_server->Collect();
    m_bReady = sink.Log().bConnectOk;
  }
  ~RealPeer() override {
    if (!m_peer) return;
    m_peer->Close();
    DelNetPeer(m_peer);
  }
  bool Ready() const { return m_bReady; }

  Larkspan::INetPeer* Peer() override { return m_peer; }
  void RemoteWrites(const std::string& bytes) override { m_server->Write(bytes); }
  void RemoteCloses() override { m_server->Close(); }
  bool RemoteReceived(const std::string& bytes) override {
    return m_server->WaitReceived(bytes.size()) && m_server->Received() == bytes;
  }
  void LibraryRuns() override {}

 private:
  Larkspan::INetPeer* m_peer = nullptr;
  std::shared_ptr<CServerConn> m_server;
  bool m_bReady = false;
};

// The double's events come from one thread of their own, in order, as the
// library's would.
class FakePeer final : public ContractPeer {
 public:
  explicit FakePeer(RecordingSink& sink) : m_thread([this] { Run(); }) {
    Larkspan::NetPeerConfig config;
    m_peer.GetConfig(&config);
    config.pSink = &sink;
    m_peer.SetConfig(&config);
    m_peer.Open();
    m_peer.FireConnect(true);
  }
  ~FakePeer() override {
    m_peer.Close();
    Post(nullptr);
    m_thread.join();
  }

  Larkspan::INetPeer* Peer() override { return &m_peer; }
  void RemoteWrites(const std::string& bytes) override {
    Post([this, bytes] { m_peer.FireRecv(bytes); });
  }
  void RemoteCloses() override {
    Post([this] { m_peer.FireClose(0); });
  }
  bool RemoteReceived(const std::string& bytes) override {
    std::string all;
    for (const std::string& block : m_peer.Sent()) all += block;
    if (all != bytes) return false;
    // Reports each block written since the last call.
    const std::vector<std::string> sent = m_peer.Sent();
    for (size_t i = m_nReported; i < sent.size(); ++i) {
      const int size = static_cast<int>(sent[i].size());
      Post([this, size] { m_peer.FireSent(size); });
    }
    m_nReported = sent.size();
    return true;
  }
  // Returns when the thread has run everything given to it so far.
  void LibraryRuns() override {
    Gate done;
    Post([this, &done] {
      m_peer.DeliverPending();
      done.Open();
    });
    EXPECT_TRUE(done.WaitOpen());
  }

 private:
  // A null task ends the thread.
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_cv.notify_one();
  }
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_tasks.empty(); });
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      if (!task) return;
      task();
    }
  }

  FakeNetPeer m_peer;
  size_t m_nReported = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_tasks;
  std::thread m_thread;
};

enum class Kind { kReal, kFake };

class PeerContractTest : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(0, InitLarkspan(2)); }

  // A connected peer; null (and a failure) when it does not connect.
  ContractPeer* Connect() {
    if (GetParam() == Kind::kFake) {
      m_peer = std::make_unique<FakePeer>(m_sink);
    } else {
      auto real = std::make_unique<RealPeer>(m_server, m_sink);
      EXPECT_TRUE(real->Ready());
      if (!real->Ready()) return nullptr;
      m_peer = std::move(real);
    }
    return m_peer.get();
  }

  // Declared first: outlives the peers.
  RecordingSink m_sink;
  CTestServer m_server;
  std::unique_ptr<ContractPeer> m_peer;
};

TEST_P(PeerContractTest, AFreshRecordIsTcpAndBadRecordsAreRefused) {
  FakeNetPeer fake;
  Larkspan::INetPeer* peer = GetParam() == Kind::kFake ? &fake : CreateNetPeer();
  ASSERT_NE(nullptr, peer);
  peer->GetConfig(nullptr);
  Larkspan::NetPeerConfig config;
  std::memset(&config, 0xA5, sizeof config);
  peer->GetConfig(&config);
  EXPECT_EQ(Larkspan::kTransportTcp, config.dwTransport);
  EXPECT_EQ(nullptr, config.pSink);
  EXPECT_FALSE(peer->SetConfig(nullptr));
  config.dwTransport = 2;
  EXPECT_FALSE(peer->SetConfig(&config));
  config.dwTransport = Larkspan::kTransportTcp;
  EXPECT_TRUE(peer->SetConfig(&config));
  if (peer != &fake) {
    peer->Close();
    DelNetPeer(peer);
  }
}

TEST_P(PeerContractTest, SendRefusesEmptyNegativeAndNullBlocks) {
  ContractPeer* c = Connect();
  ASSERT_NE(nullptr, c);
  Larkspan::INetPeer* peer = c->Peer();
  EXPECT_FALSE(peer->Send("abcd", 0));
  EXPECT_FALSE(peer->Send("abcd", -1));
  EXPECT_FALSE(peer->Send(nullptr, 4));
  EXPECT_FALSE(peer->SendTo("abcd", 4, "127.0.0.1", 1));
  EXPECT_TRUE(peer->Send("abcd", 4));
  ASSERT_TRUE(c->RemoteReceived("abcd"));
  ASSERT_TRUE(m_sink.Wait([](const SinkLog& log) { return log.nSent == 1; }));
  EXPECT_EQ(4, m_sink.Log().nSentBytes);
}

// Nothing comes while suspended; after Resume the put-back bytes come
// first, then what waited, in order.
TEST_P(PeerContractTest, SuspendHoldsEventsUntilResume) {
  ContractPeer* c = Connect();
  ASSERT_NE(nullptr, c);
  Larkspan::INetPeer* peer = c->Peer();
  peer->Suspend();
  ASSERT_TRUE(peer->Send("ping", 4));
  c->RemoteWrites("data");
  ASSERT_TRUE(c->RemoteReceived("ping"));
  c->LibraryRuns();
  peer->PutBack("head", 4);
  const SinkLog before = m_sink.Log();
  EXPECT_EQ(1, before.nBegun);  // the connect
  EXPECT_TRUE(peer->Resume());
  c->LibraryRuns();
  ASSERT_TRUE(m_sink.Wait([](const SinkLog& log) { return log.received == "headdata" && log.nSent == 1; }));
  EXPECT_EQ(2, m_sink.Log().nRecvEvents);
}

// Events that waited at Close are dropped, and nothing comes after it.
TEST_P(PeerContractTest, NoEventAfterClose) {
  ContractPeer* c = Connect();
  ASSERT_NE(nullptr, c);
  Larkspan::INetPeer* peer = c->Peer();
  c->RemoteWrites("one");
  ASSERT_TRUE(m_sink.Wait([](const SinkLog& log) { return log.received == "one"; }));
  peer->Suspend();
  c->RemoteWrites("two");
  ASSERT_TRUE(peer->Send("ping", 4));
  ASSERT_TRUE(c->RemoteReceived("ping"));
  peer->Close();
  m_sink.MarkClosed();
  EXPECT_FALSE(peer->Resume());
  EXPECT_FALSE(peer->Send("late", 4));
  c->RemoteWrites("three");
  c->RemoteCloses();
  c->LibraryRuns();
  m_peer.reset();  // the double's thread has run all it was given
  const SinkLog log = m_sink.Log();
  EXPECT_EQ(0, log.nLate);
  EXPECT_EQ("one", log.received);
  EXPECT_EQ(0, m_sink.Refs());
}

// Close on another thread returns only after the running event has ended.
TEST_P(PeerContractTest, CloseWaitsForTheRunningEvent) {
  Gate inside;
  Signal closing;
  bool bClosing = false;
  std::atomic<bool> closeReturned{false};
  std::atomic<bool> sawCloseReturned{false};
  m_sink.onRecv = [&](const char*, int) {
    inside.Open();
    ASSERT_TRUE(closing.Wait([&] { return bClosing; }));
    std::this_thread::yield();
    sawCloseReturned = closeReturned.load();
  };
  ContractPeer* c = Connect();
  ASSERT_NE(nullptr, c);
  c->RemoteWrites("x");
  ASSERT_TRUE(inside.WaitOpen());
  closing.Update([&] { bClosing = true; });
  c->Peer()->Close();
  closeReturned = true;
  m_sink.MarkClosed();
  const SinkLog log = m_sink.Log();
  EXPECT_EQ(log.nBegun, log.nReturned);
  EXPECT_FALSE(sawCloseReturned.load());
}

// A connection the far end ended takes no more sends and cannot resume.
TEST_P(PeerContractTest, AnEndedConnectionRefusesSendAndResume) {
  ContractPeer* c = Connect();
  ASSERT_NE(nullptr, c);
  Larkspan::INetPeer* peer = c->Peer();
  c->RemoteCloses();
  ASSERT_TRUE(m_sink.Wait([](const SinkLog& log) { return log.nCloses == 1; }));
  EXPECT_EQ(0, m_sink.Log().nCloseValue);
  EXPECT_FALSE(peer->Send("late", 4));
  EXPECT_FALSE(peer->Resume());
  peer->PutBack("gone", 4);
  c->LibraryRuns();
  m_peer.reset();
  EXPECT_EQ("", m_sink.Log().received);
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerContractTest, ::testing::Values(Kind::kReal, Kind::kFake),
                         [](const ::testing::TestParamInfo<Kind>& test) {
                           return std::string(test.param == Kind::kReal ? "Larkspan" : "FakeNetPeer");
                         });

}  // namespace
