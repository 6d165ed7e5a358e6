// Connecting, the operations around a connection, and the remote's close.
#include "PeerTest.h"

namespace {

// One row of the connect table: where the peer dials, what it binds first, and whether that must
// succeed.
struct ConnectCase {
  const char* name;
  const char* remoteHost;
  bool bServerPort;      // false: a port nothing listens on
  const char* localHost; // bound when not empty
  bool bLocalPort;       // bind a chosen local port
  bool bConnects;
};

class PeerConnectTest : public PeerTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(PeerConnectTest, ReportsExactlyOneConnectResult) {
  const ConnectCase& c = GetParam();
  RecordingSink& sink = NewSink();
  Larkspan::NetPeerConfig config = PeerConfig(c.remoteHost, c.bServerPort ? m_server.Port() : FreePort(), &sink);
  std::strncpy(config.szLocalHost, c.localHost, sizeof config.szLocalHost - 1);
  const uint16_t localPort = c.bLocalPort ? FreePort() : 0;
  config.wLocalPort = localPort;
  Larkspan::INetPeer* peer = NewPeer(config);
  // Open returns true even in the rows that must fail; their failure arrives later, as a connect
  // event with bConnectOk false.
  ASSERT_TRUE(peer->Open());
  ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nConnects > 0; }));
  if (c.bConnects) {
    std::shared_ptr<CServerConn> server = m_server.Accept();
    ASSERT_NE(nullptr, server);
    if (c.bLocalPort) {
      // The port the server sees as the remote one is the peer's own, so a match proves the local
      // bind took effect.
      EXPECT_EQ(localPort, server->RemotePort());
    }
    ASSERT_TRUE(peer->Send("ping", 4));
    // Reading starts only after the send; until then the bytes wait in the server socket's receive
    // buffer.
    server->Collect();
    EXPECT_TRUE(server->WaitReceived(4));
    EXPECT_EQ("ping", server->Received());
  } else {
    EXPECT_FALSE(peer->Send("ping", 4));
    EXPECT_FALSE(peer->Resume());
  }
  CloseAndMark(peer, sink);
  // Taken after Close, so a second connect result or an OnClose caused by the peer's own Close
  // would show in the counts.
  const SinkLog log = sink.Log();
  EXPECT_EQ(1, log.nConnects);
  EXPECT_EQ(c.bConnects, log.bConnectOk);
  EXPECT_EQ(0, log.nCloses);
  EXPECT_EQ(0, sink.Refs());
}

// The two failing rows fail differently: Refused dials a port without a listener, while
// UnusableLocalHost has a live server but a local address that does not parse.
INSTANTIATE_TEST_SUITE_P(
    Peer, PeerConnectTest,
    ::testing::Values(ConnectCase{"DottedAddress", "127.0.0.1", true, "", false, true},
                      ConnectCase{"HostName", "localhost", true, "", false, true},
                      ConnectCase{"AnyLocalHost", "127.0.0.1", true, "0.0.0.0", false, true},
                      ConnectCase{"BoundLocalHostAndPort", "127.0.0.1", true, "127.0.0.1", true, true},
                      ConnectCase{"Refused", "127.0.0.1", false, "", false, false},
                      ConnectCase{"UnusableLocalHost", "127.0.0.1", true, "not-an-address", false, false}),
    [](const ::testing::TestParamInfo<ConnectCase>& test) { return std::string(test.param.name); });

// A second init with another argument must still return nonzero, and a peer can be created without
// a sink.
TEST_F(PeerTest, InitTwiceSucceedsAndCreatesPeers) {
  EXPECT_NE(0, InitLarkspan(2));
  EXPECT_NE(0, InitLarkspan(5));
  EXPECT_NE(nullptr, NewPeer(nullptr));
}

TEST_F(PeerTest, ConfigCopiesTheWholeRecord) {
  Larkspan::INetPeer* peer = NewPeer(nullptr);
  Larkspan::NetPeerConfig config = PeerConfig("10.1.2.3", 8000, nullptr);
  // Varying the bytes makes a shifted or partly copied reserved area show up in the comparison.
  for (size_t i = 0; i < sizeof config.reserved; ++i) config.reserved[i] = static_cast<char>(i);
  config.wLocalPort = 4321;
  config.dwFlags = 0x5a5a;
  ASSERT_TRUE(peer->SetConfig(&config));
  Larkspan::NetPeerConfig back;
  // Filled with 0xff first, so that a byte GetConfig leaves unwritten does not pass for a copied
  // zero.
  std::memset(&back, 0xff, sizeof back);
  peer->GetConfig(&back);
  // Compares the raw bytes ahead of pSink, any padding among them included; the pointer is checked
  // by itself.
  EXPECT_EQ(0, std::memcmp(&config, &back, offsetof(Larkspan::NetPeerConfig, pSink)));
  EXPECT_EQ(config.pSink, back.pSink);
  EXPECT_FALSE(peer->SetConfig(nullptr));
}

// Takes peers through four states: never opened, no remote host, connected, and closed.
TEST_F(PeerTest, RefusesWhatNeedsAConnection) {
  RecordingSink& sink = NewSink();
  Larkspan::INetPeer* idle = NewPeer(&sink);
  EXPECT_FALSE(idle->Send("x", 1));
  EXPECT_FALSE(idle->Resume());
  EXPECT_FALSE(idle->SendTo("x", 1, "127.0.0.1", m_server.Port()));

  Larkspan::INetPeer* nameless = NewPeer(PeerConfig("", m_server.Port(), &sink));
  // A missing remote host is refused by Open itself, not reported through a connect event.
  EXPECT_FALSE(nameless->Open());

  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  server->Collect();
  EXPECT_FALSE(peer->Open());
  EXPECT_FALSE(peer->Send(nullptr, 4));
  EXPECT_FALSE(peer->Send("x", 0));
  EXPECT_FALSE(peer->Send("x", -1));
  // SendTo is refused on a connected peer too, not just on an idle one.
  EXPECT_FALSE(peer->SendTo("x", 1, "127.0.0.1", m_server.Port()));
  EXPECT_TRUE(peer->Resume());
  CloseAndMark(peer, sink);
  // Close leaves the object usable for calls, but it refuses them all and cannot be opened again.
  EXPECT_FALSE(peer->Send("x", 1));
  EXPECT_FALSE(peer->Resume());
  EXPECT_FALSE(peer->Open());
  EXPECT_TRUE(server->WaitEnded());
  EXPECT_EQ(0, sink.Log().nLate);
}

// The remote's orderly end: the bytes before it, then one OnClose(0).
TEST_F(PeerTest, RemoteCloseGivesOneOnClose) {
  RecordingSink& sink = NewSink();
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  server->Write("last words");
  server->Close();
  // The 2 stands for the connect and close events: if the text arrives in one receive, three
  // events must have returned, if in two, four. Waiting for the returns means OnClose has finished
  // too.
  ASSERT_TRUE(sink.Wait([](const SinkLog& log) { return log.nCloses > 0 && log.nReturned == log.nRecvEvents + 2; }));
  EXPECT_FALSE(peer->Send("x", 1));
  EXPECT_FALSE(peer->Resume());
  // Closing after the remote has already ended must not add a second OnClose, so nCloses stays 1.
  CloseAndMark(peer, sink);
  const SinkLog log = sink.Log();
  EXPECT_EQ("last words", log.received);
  EXPECT_EQ(1, log.nCloses);
  EXPECT_EQ(0, log.nCloseValue);
  EXPECT_EQ(0, log.nLate);
}

}  // namespace
