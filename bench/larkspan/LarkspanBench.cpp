// Throughput of a peer that sends the next 10240-byte block on each OnSent,
// against a blocking socket writing the same blocks, both to a loopback
// reader that discards what it reads.
// Usage: bench_larkspan [megabytes [network threads]].
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "larkspan/NetPeer.h"

namespace {

constexpr int kBlock = 10240;
// The best round of each writer is reported, so a round slowed by other load does not lower the
// figure.
constexpr int kRounds = 5;
using Clock = std::chrono::steady_clock;

// Accepts one connection and reads `total` bytes from it.
class Reader {
 public:
  // Port 0 lets the system choose a free port. The acceptor already listens when the constructor
  // returns, so a writer may connect before the thread reaches accept. The thread starts in the
  // body, once the members it uses are set.
  explicit Reader(uint64_t total)
      : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), m_nTotal(total) {
    m_thread = std::thread([this] { Run(); });
  }
  ~Reader() {
    if (m_thread.joinable()) m_thread.join();
  }

  uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  // Joining first makes m_done readable without a lock. Call it once: a second join would throw,
  // and the destructor joins only if this was not called.
  Clock::time_point Done() {
    m_thread.join();
    return m_done;
  }

 private:
  void Run() {
    asio::ip::tcp::socket socket = m_acceptor.accept();
    std::vector<char> buffer(256 * 1024);
    uint64_t got = 0;
    std::error_code error;
    while (got < m_nTotal && !error) got += socket.read_some(asio::buffer(buffer), error);
    // The end is taken where the bytes arrive, since a writer's last call can return while data
    // still sits in socket buffers.
    m_done = Clock::now();
  }

  asio::io_context m_context;
  asio::ip::tcp::acceptor m_acceptor;
  uint64_t m_nTotal;
  Clock::time_point m_done;
  std::thread m_thread;
};

// Decimal megabytes per second: 10,000,000 bytes in 2 seconds give 5. No elapsed time gives 0
// instead of a division by zero.
double Rate(uint64_t bytes, Clock::time_point start, Clock::time_point end) {
  const double seconds = std::chrono::duration<double>(end - start).count();
  return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

double BlockingWriter(const std::vector<char>& block, int blocks) {
  Reader reader(static_cast<uint64_t>(blocks) * kBlock);
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), reader.Port()));
  // Turns off Nagle's algorithm, so the tail of a block is not held back waiting for an
  // acknowledgement.
  socket.set_option(asio::ip::tcp::no_delay(true));
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < blocks; ++i) asio::write(socket, asio::buffer(block));
  return Rate(static_cast<uint64_t>(blocks) * kBlock, start, reader.Done());
}

// Sends the next block whenever the last one was written.
class BlockSink final : public Larkspan::INetPeerSink {
 public:
  BlockSink(const std::vector<char>& block, int blocks) : m_block(block), m_nLeft(blocks) {}

  // Stores the peer before any block is sent, because OnSent sends through it. The wait tests a
  // flag, so an OnConnect that came before this call is not missed.
  void Start(Larkspan::INetPeer* peer) {
    m_pPeer = peer;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bConnected; });
  }
  // Sends only the first block; each OnSent then sends another, so the rest go out without this
  // thread.
  Clock::time_point SendAll() {
    const Clock::time_point start = Clock::now();
    SendNext();
    return start;
  }

  // The sink lives on PeerWriter's stack, so the reference counts are constant and nothing is
  // deleted through them.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  void OnRecvFrom(const char*, int, const char*, uint16_t) override {}
  void OnRecv(const char*, int) override {}
  void OnSent(int) override { SendNext(); }
  void OnClose(int) override {}
  void OnConnect(bool ok) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bConnected = ok;
    if (!ok) std::abort();
    m_cv.notify_all();
  }

 private:
  void SendNext() {
    // fetch_sub returns the value before the subtraction. With 3 blocks, SendAll sees 3 and the
    // next two OnSent calls see 2 and 1, each sending; the third sees 0 and sends nothing.
    if (m_nLeft.fetch_sub(1) > 0 && !m_pPeer.load()->Send(m_block.data(), kBlock)) std::abort();
  }

  // Held by reference, so the block must outlive the sink.
  const std::vector<char>& m_block;
  std::atomic<int> m_nLeft;
  std::atomic<Larkspan::INetPeer*> m_pPeer{nullptr};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bConnected = false;
};

double PeerWriter(const std::vector<char>& block, int blocks) {
  Reader reader(static_cast<uint64_t>(blocks) * kBlock);
  BlockSink sink(block, blocks);
  Larkspan::INetPeer* peer = CreateNetPeer();
  Larkspan::NetPeerConfig config;
  // Fields not set below stay zero.
  std::memset(&config, 0, sizeof config);
  std::strcpy(config.szRemoteHost, "127.0.0.1");
  config.wRemotePort = reader.Port();
  config.dwTransport = Larkspan::kTransportTcp;
  config.pSink = &sink;
  if (!peer || !peer->SetConfig(&config) || !peer->Open()) std::abort();
  sink.Start(peer);
  const Clock::time_point start = sink.SendAll();
  const double rate = Rate(static_cast<uint64_t>(blocks) * kBlock, start, reader.Done());
  // The reader has all its bytes or has met an error by now, so closing cuts no timed transfer
  // short. The peer is deleted while the sink it points to still exists.
  peer->Close();
  DelNetPeer(peer);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 512;
  // Widened before multiplying, since 2048 megabytes would already overflow an int. The division
  // rounds down: 1 megabyte is 1048576 / 10240, so 102 blocks.
  const int blocks = static_cast<int>(static_cast<int64_t>(megabytes) * 1024 * 1024 / kBlock);
  if (!InitLarkspan(argc > 2 ? std::atoi(argv[2]) : 2)) return 1;
  std::vector<char> block(kBlock);
  for (int i = 0; i < kBlock; ++i) block[i] = static_cast<char>(i * 31);
  double blocking = 0;
  double peer = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The writers take turns within a round, so a slow change in the machine's load touches both.
    blocking = std::max(blocking, BlockingWriter(block, blocks));
    peer = std::max(peer, PeerWriter(block, blocks));
  }
  std::printf("%d blocks of %d bytes, best of %d rounds\n", blocks, kBlock, kRounds);
  std::printf("blocking socket writer: %10.1f MB/s\n", blocking);
  std::printf("peer, next block on OnSent: %7.1f MB/s\n", peer);
  // A ratio of 1 means the peer matches the blocking socket; 0 is printed if the latter gave no
  // rate.
  std::printf("ratio peer / blocking: %12.2f (goal 0.80)\n", blocking > 0 ? peer / blocking : 0);
  return 0;
}
