// Gathered sends: slices written in order among copied blocks, held until
// written (through partial writes), given back once, never when refused.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "PeerTest.h"
#include "Signal.h"

namespace {

using Larkspan::SendSlice;

// Counts what peers give back, once per block.
class Releases {
 public:
  int Count() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_nReleased;
  }
  bool WaitCount(int count) {
    return m_signal.Wait([&] { return m_nReleased == count; });
  }
  void Add() {
    m_signal.Update([&] { ++m_nReleased; });
  }

 private:
  Signal m_signal;
  int m_nReleased = 0;
};

// The bytes of one gathered block, each slice in an allocation of its own.
// Given back, it overwrites its bytes before it frees them, so that a peer
// still writing from them sends bytes the reader does not expect.
struct HeldBlock {
  std::vector<std::string> parts;
  Releases* releases;

  static void Release(void* context) {
    std::unique_ptr<HeldBlock> block(static_cast<HeldBlock*>(context));
    for (std::string& part : block->parts) part.assign(part.size(), '\x5A');
    block->releases->Add();
  }
};

// Writes a pattern in blocks of random sizes, by turns copied (Send) and
// gathered from 1 to 4 slices (SendGathered), the next whenever the peer
// takes one; a refused block waits for the next OnSent.
class MixedWriter {
 public:
  MixedWriter(uint64_t total, uint64_t seed, Releases& releases)
      : m_pattern(seed), m_nLeft(total), m_releases(releases) {}

  void Pump(Larkspan::INetPeer* peer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_nLeft > 0) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(m_nLeft, Uniform(1, 65536)));
      const std::string bytes = m_pattern.Bytes(m_nPosition, size);
      if (!(m_bGatherNext ? Gather(peer, bytes) : peer->Send(bytes.data(), static_cast<int>(size)))) return;
      m_bGatherNext = !m_bGatherNext;
      m_nPosition += size;
      m_nLeft -= size;
      ++m_nBlocks;
    }
  }

  int Blocks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nBlocks;
  }
  int Gathered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nGathered;
  }

 private:
  size_t Uniform(size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(m_random); }

  bool Gather(Larkspan::INetPeer* peer, const std::string& bytes) {
    auto block = std::make_unique<HeldBlock>();
    block->releases = &m_releases;
    const size_t slices = std::min(bytes.size(), Uniform(1, Larkspan::kMaxSendSlices));
    for (size_t at = 0, i = 0; i < slices; ++i) {
      const size_t size = i + 1 == slices ? bytes.size() - at : Uniform(1, bytes.size() - at - (slices - i - 1));
      block->parts.push_back(bytes.substr(at, size));
      at += size;
    }
    std::vector<SendSlice> list;
    for (const std::string& part : block->parts) list.push_back(SendSlice{part.data(), static_cast<uint32_t>(part.size())});
    if (!peer->SendGathered(list.data(), static_cast<int>(list.size()), &HeldBlock::Release, block.get())) return false;
    block.release();  // the peer's until it gives it back
    ++m_nGathered;
    return true;
  }

  std::mutex m_mutex;
  Pattern m_pattern;
  uint64_t m_nLeft;
  uint64_t m_nPosition = 0;
  Releases& m_releases;
  bool m_bGatherNext = true;
  int m_nBlocks = 0;
  int m_nGathered = 0;
  std::mt19937 m_random{23};
};

// The reader stops at first, so that the peer's queue fills to its bound and
// the socket takes blocks in part; then every byte arrives in order, each
// block gets one OnSent, and each gathered block is given back once.
TEST_F(PeerTest, GatheredBlocksArriveInOrderAmongCopiedOnesThroughPartialWrites) {
  constexpr uint64_t kTotal = 16 * 1024 * 1024;
  Releases releases;
  RecordingSink& sink = NewSink();
  sink.bKeepBytes = false;
  MixedWriter writer(kTotal, 31, releases);
  std::atomic<Larkspan::INetPeer*> peer{nullptr};
  sink.onSent = [&](int) { writer.Pump(peer.load()); };
  std::shared_ptr<CServerConn> server;
  peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer.load());
  server->Verify(31);
  server->Hold();
  writer.Pump(peer.load());
  ASSERT_TRUE(server->WaitHeld());
  server->Resume();
  ASSERT_TRUE(server->WaitVerified(kTotal));
  EXPECT_FALSE(server->Mismatch());
  ASSERT_TRUE(sink.Wait([&](const SinkLog& log) { return log.nSentBytes == static_cast<long long>(kTotal); }));
  EXPECT_EQ(writer.Blocks(), sink.Log().nSent);
  EXPECT_GT(writer.Gathered(), 0);
  EXPECT_TRUE(releases.WaitCount(writer.Gathered()));
  CloseAndMark(peer.load(), sink);
}

// Closing gives back every gathered block the peer still held, once.
TEST_F(PeerTest, ClosingGivesBackEveryHeldBlockOnce) {
  Releases releases;
  RecordingSink& sink = NewSink();
  sink.bKeepBytes = false;
  MixedWriter writer(64 * 1024 * 1024, 37, releases);
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  server->Collect();
  server->Hold();
  writer.Pump(peer);  // up to the bound: most of it waits in the peer
  ASSERT_TRUE(server->WaitHeld());
  Forget(peer);
  CloseAndMark(peer, sink);
  DelNetPeer(peer);
  EXPECT_TRUE(releases.WaitCount(writer.Gathered()));
}

// Refused, a gathered send is never given back: the caller keeps its bytes.
TEST_F(PeerTest, RefusedGatheredSendsAreNeverGivenBack) {
  Releases releases;
  RecordingSink& sink = NewSink();
  std::shared_ptr<CServerConn> server;
  Larkspan::INetPeer* peer = Connect(sink, &server);
  ASSERT_NE(nullptr, peer);
  Larkspan::INetPeer* unconnected = NewPeer(&NewSink());
  const char byte = 'x';
  const std::string large(2 * 1024 * 1024, 'y');  // above the bound
  const SendSlice one{&byte, 1};
  const SendSlice five[] = {one, one, one, one, one};
  const SendSlice nullData[] = {one, {nullptr, 1}};
  const SendSlice empty[] = {one, {&byte, 0}};
  const SendSlice tooLarge{large.data(), static_cast<uint32_t>(large.size())};
  struct Case {
    const char* name;
    Larkspan::INetPeer* peer;
    const SendSlice* slices;
    int count;
  };
  const Case cases[] = {
      {"null slices", peer, nullptr, 1},        {"no slice", peer, &one, 0},
      {"five slices", peer, five, 5},           {"null bytes", peer, nullData, 2},
      {"empty slice", peer, empty, 2},          {"above the bound", peer, &tooLarge, 1},
      {"not connected", unconnected, &one, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.peer->SendGathered(c.slices, c.count, [](void* r) { static_cast<Releases*>(r)->Add(); }, &releases));
  }
  EXPECT_EQ(0, releases.Count());
  CloseAndMark(peer, sink);
}

}  // namespace
