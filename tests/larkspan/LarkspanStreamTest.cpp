// Bytes in both directions: whole, in order, once; the send bound.
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>

#include "PeerTest.h"

namespace {

constexpr uint64_t kStreamBytes = 100ull * 1024 * 1024;

// Writes a pattern in blocks of random sizes, the next whenever the peer
// takes one; a refused block waits for the next OnSent, as the system's
// audio links do.
class PatternWriter {
 public:
  PatternWriter(uint64_t total, uint64_t seed) : m_pattern(seed), m_nLeft(total) {}

  void Pump(Larkspan::INetPeer* peer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_block.empty()) {
        if (m_nLeft == 0) return;
        const uint64_t size = std::min<uint64_t>(m_nLeft, std::uniform_int_distribution<uint64_t>(1, 65536)(m_random));
        m_block.resize(static_cast<size_t>(size));
        m_pattern.Fill(&m_block[0], m_nPosition, m_block.size());
      }
      if (!peer->Send(m_block.data(), static_cast<int>(m_block.size()))) return;
      m_nPosition += m_block.size();
      m_nLeft -= m_block.size();
      ++m_nAccepted;
      m_block.clear();
    }
  }

  int Accepted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nAccepted;
  }

 private:
  std::mutex m_mutex;
  Pattern m_pattern;
  uint64_t m_nLeft;
  uint64_t m_nPosition = 0;
  int m_nAccepted = 0;
  std::string m_block;
  std::mt19937 m_random{11};
};

TEST_F(PeerTest, HundredMegabytesEachWayArriveWholeAndInOrder) {
  RecordingSink& sink = NewSink();
  sink.bKeepBytes = false;
  const Pattern inbound(2);
  std::atomic<uint64_t> received{0};
  std::atomic<bool> intact{true};
  std::atomic<Larkspan::INetPeer*> peer{nullptr};
  PatternWriter writer(kStreamBytes, 1);
  sink.onRecv = [&](const char* data, int length) {
    if (!inbound.Matches(data, received.load(), static_cast<size_t>(length))) intact = false;
    received += static_cast<uint64_t>(length);
  };
  sink.onSent = [&](int) { writer.Pump(peer.load()); };

  std::shared_ptr<CServerConn> server;
  peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer.load());
  server->Verify(1);
  server->WriteStream(kStreamBytes, 2);
  writer.Pump(peer.load());

  EXPECT_TRUE(server->WaitVerified(kStreamBytes));
  ASSERT_TRUE(sink.Wait(
      [](const SinkLog& log) {
        return log.nSentBytes == static_cast<long long>(kStreamBytes) && log.nReturned == log.nRecvEvents + log.nSent + 1;
      },
      std::chrono::seconds(300)));
  ASSERT_TRUE(server->WaitWritten(kStreamBytes));
  ASSERT_TRUE(sink.Wait([&](const SinkLog&) { return received == kStreamBytes; }, std::chrono::seconds(300)));
  CloseAndMark(peer.load(), sink);
  const SinkLog log = sink.Log();
  EXPECT_TRUE(intact.load());
  EXPECT_EQ(writer.Accepted(), log.nSent);  // one OnSent per accepted block
  EXPECT_FALSE(log.bOverlap);
  EXPECT_EQ(0, log.nCloses);
  EXPECT_EQ(0, sink.Refs());
}

// While the server does not read, Send stops accepting at the bound; once
// it reads, every accepted block arrives and each gets its OnSent.
TEST_F(PeerTest, SendRefusesAboveTheBoundAndLosesNothing) {
  RecordingSink& sink = NewSink();
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  const Pattern pattern(5);
  std::string block(65536, '\0');
  uint64_t accepted = 0;
  int blocks = 0;
  bool refused = false;
  for (int i = 0; i < 20000 && !refused; ++i) {
    pattern.Fill(&block[0], accepted, block.size());
    refused = !peer->Send(block.data(), static_cast<int>(block.size()));
    if (!refused) {
      accepted += block.size();
      ++blocks;
    }
  }
  ASSERT_TRUE(refused);
  EXPECT_GE(accepted, 64u * 1024);
  server->Verify(5);
  EXPECT_TRUE(server->WaitVerified(accepted));
  EXPECT_TRUE(sink.Wait([&](const SinkLog& log) { return log.nSent == blocks; }));
  EXPECT_EQ(static_cast<long long>(accepted), sink.Log().nSentBytes);
  pattern.Fill(&block[0], accepted, block.size());
  EXPECT_TRUE(peer->Send(block.data(), static_cast<int>(block.size())));  // room again
  EXPECT_TRUE(server->WaitVerified(accepted + block.size()));
  CloseAndMark(peer, sink);
}

// A reader slower than the writer: the bytes the peer has reported sent
// and the reader has not read yet stay few, as the kernel holds little of
// what waits; the rest waits in the peer, where Send refuses more.
TEST_F(PeerTest, WhatASlowReaderHasNotReadWaitsInThePeer) {
  constexpr uint64_t kTotal = 4 * 1024 * 1024;
  constexpr long long kBound = 512 * 1024;  // both kernels' shares, generously
  RecordingSink& sink = NewSink();
  sink.bKeepBytes = false;
  PatternWriter writer(kTotal, 12);
  std::shared_ptr<CServerConn> server;
  std::atomic<Larkspan::INetPeer*> peer{nullptr};
  std::atomic<long long> sent{0};
  std::atomic<long long> worst{0};
  sink.onSent = [&](int bytes) {
    const long long ahead = (sent += bytes) - static_cast<long long>(server->Verified());
    if (ahead > worst.load()) worst = ahead;
    writer.Pump(peer.load());
  };
  peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer.load());
  writer.Pump(peer.load());
  server->VerifySlowly(12, 16 * 1024, std::chrono::milliseconds(1));
  ASSERT_TRUE(server->WaitVerified(kTotal));
  ASSERT_TRUE(sink.Wait([&](const SinkLog& log) { return log.nSentBytes == static_cast<long long>(kTotal); }));
  CloseAndMark(peer.load(), sink);
  EXPECT_LE(worst.load(), kBound);
  EXPECT_GT(worst.load(), 0);
}

}  // namespace
