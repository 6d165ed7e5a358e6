#pragma once
// Fixture for the peer tests: the library's threads, a loopback server, and
// peers that are closed and deleted when the test ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "CTestServer.h"
#include "RecordingSink.h"
#include "larkspan/NetPeer.h"

inline Larkspan::NetPeerConfig PeerConfig(const char* host, uint16_t port, Larkspan::INetPeerSink* sink) {
  Larkspan::NetPeerConfig config;
  std::memset(&config, 0, sizeof config);
  std::strncpy(config.szRemoteHost, host, sizeof config.szRemoteHost - 1);
  config.wRemotePort = port;
  config.dwTransport = Larkspan::kTransportTcp;
  config.dwFlags = 1;
  config.pSink = sink;
  return config;
}

// A loopback port that nothing listens on (it was free a moment ago).
inline uint16_t FreePort() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

class PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(0, InitLarkspan(2)); }

  ~PeerTest() override {
    for (Larkspan::INetPeer* peer : m_peers) {
      peer->Close();
      DelNetPeer(peer);
    }
  }

  // A sink that outlives every peer of the test.
  RecordingSink& NewSink() { return m_sinks.emplace_back(); }

  // A new peer for the test server with `sink`; the fixture deletes it.
  Larkspan::INetPeer* NewPeer(Larkspan::INetPeerSink* sink) { return NewPeer(PeerConfig("127.0.0.1", m_server.Port(), sink)); }

  Larkspan::INetPeer* NewPeer(const Larkspan::NetPeerConfig& config) {
    Larkspan::INetPeer* peer = CreateNetPeer();
    EXPECT_NE(nullptr, peer);
    if (!peer) return nullptr;
    m_peers.push_back(peer);
    EXPECT_TRUE(peer->SetConfig(&config));
    return peer;
  }

  // The test deletes this peer itself.
  void Forget(Larkspan::INetPeer* peer) { m_peers.erase(std::remove(m_peers.begin(), m_peers.end(), peer), m_peers.end()); }

  // A connected peer and the server's end of it.
  Larkspan::INetPeer* Connect(RecordingSink& sink, std::shared_ptr<CServerConn>* server) {
    Larkspan::INetPeer* peer = NewPeer(&sink);
    if (!peer || !peer->Open()) return nullptr;
    *server = m_server.Accept();
    if (!*server || !sink.Wait([](const SinkLog& log) { return log.nConnects == 1; })) return nullptr;
    return sink.Log().bConnectOk ? peer : nullptr;
  }

  // Close as the system does it; the sink notes every event after it.
  static void CloseAndMark(Larkspan::INetPeer* peer, RecordingSink& sink) {
    peer->Close();
    sink.MarkClosed();
  }

  CTestServer m_server;
  std::deque<RecordingSink> m_sinks;
  std::vector<Larkspan::INetPeer*> m_peers;
};
