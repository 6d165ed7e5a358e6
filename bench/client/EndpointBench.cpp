// Transport throughput of video through facades to loopback readers, with
// the producer paced by what has been delivered, so that nothing is thinned
// and the figures are the transport's:
//   (a) fan-out: 1, 4, 16 peers, each its own facade and video link, each a
//       copy of the stream (a packet per receiver, as the camera makes them);
//   (b) 1, 4, 16 parallel connections of one link, the stream shared out;
// beside the same stream records written as the same 10240-byte chunks with
// plain blocking writes to as many sockets (one writer thread each) and, for
// fan-out, GStreamer's tee to as many tcpclientsink elements (when
// gst-launch-1.0 is installed). The readers are threads of this process, left
// out of the sender's figures: payload MB/s, the ratio to the blocking
// writers, sender CPU seconds per delivered GB, context switches per MB and
// allocations per frame and receiver, and the frames the links thinned
// while measured (0 when the transport keeps up).
// Usage: bench_endpoint [seconds per run] [clip.h264 ...]  (default: the test clip)
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SenderGauge.h"
#include "Signal.h"
#include "TestClips.h"
#include "buffer/CPacket.h"
#include "client/CClientEnd.h"
#include "client/CZemrixFacade.h"
#include "frame/CAsyncThread.h"
#include "frame/Zemrix.h"
#include "frame/ZemrixStats.h"
#include "sim/CAnnexBSplitter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 10240;
constexpr size_t kLinkMessage = 2048;
constexpr double kWarmUpSeconds = 0.5;
constexpr std::chrono::milliseconds kLongestPause(10);

struct Frame {
  std::vector<uint8_t> bytes;
  uint8_t byBitType;
  uint32_t dwSubSeq;
};

// A clip's access units as a camera delivers them.
std::vector<Frame> LoadFrames(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  sdksim::CAnnexBSplitter splitter;
  splitter.Push(clip.data(), clip.size());
  splitter.Flush();
  std::vector<Frame> frames;
  uint32_t sub = 0;
  sdksim::AccessUnit unit;
  while (splitter.Pop(unit)) {
    const bool key = unit.kind == sdksim::AccessUnitKind::Key;
    if (frames.empty() && !key) continue;
    sub = key ? 0 : sub + 1;
    const uint8_t bitType = key ? 0 : unit.kind == sdksim::AccessUnitKind::Reference ? 1 : 2;
    frames.push_back(Frame{std::move(unit.bytes), bitType, sub});
  }
  return frames;
}

// Counts the payload bytes of the stream records on one connection, or with
// `raw` every byte.
class ByteCounter {
 public:
  explicit ByteCounter(bool raw = false) : m_bRaw(raw) {}
  void Feed(const uint8_t* data, size_t length) {
    if (m_bRaw) {
      payload.fetch_add(length, std::memory_order_relaxed);
      return;
    }
    while (length > 0) {
      if (m_nHeaderHave < 8) {
        const size_t take = std::min(length, 8 - m_nHeaderHave);
        std::memcpy(m_header + m_nHeaderHave, data, take);
        m_nHeaderHave += take;
        data += take;
        length -= take;
        if (m_nHeaderHave == 8) {
          m_nLeft = uint32_t{m_header[4]} | uint32_t{m_header[5]} << 8 | uint32_t{m_header[6]} << 16 |
                    uint32_t{m_header[7]} << 24;
          if (m_nLeft >= 40) payload.fetch_add(m_nLeft - 40, std::memory_order_relaxed);
        }
        continue;
      }
      const size_t take = std::min<size_t>(length, m_nLeft);
      m_nLeft -= static_cast<uint32_t>(take);
      data += take;
      length -= take;
      if (m_nLeft == 0) m_nHeaderHave = 0;
    }
  }
  // Counted when a record's header arrives: the rest is on its way.
  std::atomic<uint64_t> payload{0};

 private:
  const bool m_bRaw;
  uint8_t m_header[8];
  size_t m_nHeaderHave = 0;
  uint32_t m_nLeft = 0;
};

enum class Peer { LinkSetup, Records, Raw };

// A media server whose every connection is read by a thread of its own;
// with LinkSetup it answers each link request with its own values first.
class CountingServer {
 public:
  CountingServer(size_t connections, Peer peer)
      : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), m_peer(peer) {
    for (size_t i = 0; i < connections; ++i) m_counters.emplace_back(new ByteCounter(peer == Peer::Raw));
    for (size_t i = 0; i < connections; ++i) m_threads.emplace_back([this, i] { Serve(i); });
  }
  ~CountingServer() {
    for (auto& socket : m_sockets) {
      std::error_code ignored;
      if (socket) socket->shutdown(asio::socket_base::shutdown_both, ignored);
    }
    std::error_code ignored;
    m_acceptor.close(ignored);
    for (std::thread& thread : m_threads) thread.join();
  }
  uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  bool WaitReady() {
    return m_ready.Wait([&] { return m_nReady == m_counters.size(); });
  }
  uint64_t Payload() const {
    uint64_t total = 0;
    for (const auto& counter : m_counters) total += counter->payload.load(std::memory_order_relaxed);
    return total;
  }
  std::set<pid_t> ReaderThreads() {
    std::lock_guard<std::mutex> lock(m_ready.Mutex());
    return m_readers;
  }

 private:
  void Serve(size_t index) {
    m_ready.Update([&] { m_readers.insert(CurrentThreadId()); });
    std::error_code error;
    auto socket = std::make_shared<asio::ip::tcp::socket>(m_acceptor.accept(error));
    if (error) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sockets.push_back(socket);
    }
    if (m_peer == Peer::LinkSetup) {
      std::string request(kLinkMessage, '\0');
      asio::read(*socket, asio::buffer(&request[0], request.size()), error);
      if (error) return;
      // The reply: the request's link line behind a status line.
      const size_t start = request.find("extension-header");
      const size_t end = request.find("\r\n", start);
      std::string reply = "HTTP/1.1 200 OK\r\n" + request.substr(start, end + 2 - start);
      reply.resize(kLinkMessage, '\0');
      asio::write(*socket, asio::buffer(reply), error);
    }
    m_ready.Update([&] { ++m_nReady; });
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
      const size_t got = socket->read_some(asio::buffer(buffer), error);
      if (error) return;
      m_counters[index]->Feed(buffer.data(), got);
    }
  }

  asio::io_context m_context;
  asio::ip::tcp::acceptor m_acceptor;
  std::vector<std::unique_ptr<ByteCounter>> m_counters;
  const Peer m_peer;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> m_sockets;
  Signal m_ready;
  size_t m_nReady = 0;
  std::set<pid_t> m_readers;
  std::vector<std::thread> m_threads;
};

struct Figures {
  bool bValid = false;
  double fPayloadMBps = 0;
  double fCpuPerGB = 0;
  double fSwitchesPerMB = 0;
  double fAllocsPerFrame = 0;
  uint64_t qwThinned = 0;
};

// Runs `step` for a warm-up and then `seconds`, sampling the sender (`pid`,
// the readers left out) across the measured part. `frames` counts the frames
// handed over per receiver.
Figures Measure(double seconds, pid_t pid, CountingServer& server, const std::function<void()>& step,
                const std::function<uint64_t()>& frames) {
  for (const Clock::time_point warm = Clock::now();
       std::chrono::duration<double>(Clock::now() - warm).count() < kWarmUpSeconds;)
    step();
  const std::set<pid_t> readers = server.ReaderThreads();
  const uint64_t delivered0 = server.Payload();
  const uint64_t frames0 = frames();
  const SenderSample before = SampleSender(pid, readers);
  const Clock::time_point start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) step();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const SenderSample cost = SampleSender(pid, readers) - before;
  const double bytes = static_cast<double>(server.Payload() - delivered0);
  const double handed = static_cast<double>(frames() - frames0);
  Figures figures;
  figures.bValid = bytes > 0;
  figures.fPayloadMBps = bytes / elapsed / 1e6;
  figures.fCpuPerGB = bytes > 0 ? cost.fCpuSeconds / (bytes / 1e9) : 0;
  figures.fSwitchesPerMB = bytes > 0 ? static_cast<double>(cost.qwContextSwitches) / (bytes / 1e6) : 0;
  figures.fAllocsPerFrame = handed > 0 ? static_cast<double>(cost.qwAllocations) / handed : 0;
  return figures;
}

// The stream records of the clip's frames, cut into chunks of at most 10240 bytes.
std::vector<std::vector<std::string>> RecordChunks(const std::vector<Frame>& frames) {
  std::vector<std::vector<std::string>> records;
  for (const Frame& frame : frames) {
    const uint32_t length = static_cast<uint32_t>(40 + frame.bytes.size());
    std::string record = "Tq8R";
    for (int i = 0; i < 4; ++i) record += static_cast<char>(length >> (8 * i));
    record += std::string(40, '\0');
    record.append(frame.bytes.begin(), frame.bytes.end());
    std::vector<std::string> chunks;
    for (size_t at = 0; at < record.size(); at += kChunk) chunks.push_back(record.substr(at, kChunk));
    records.push_back(std::move(chunks));
  }
  return records;
}

// Runs nothing on `thread` and waits for it: what was queued there before is done.
void RunOn(CAsyncThread* thread) {
  struct Task final : CRefCount {
    void DeleteThis() override { delete this; }
    void Run(uintptr_t) {
      signal.Update([this] { bDone = true; });
    }
    Signal signal;
    bool bDone = false;
  };
  RefPtr<Task> task = MakeRef<Task>();
  if (thread->Post(task.Get(), &Task::Run, 0)) task->signal.Wait([&] { return task->bDone; });
}

void Idle() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// Blocking writers: `sockets` sockets, each written by a thread of its own;
// `copies` true gives each socket the whole stream, false shares it out.
Figures Blocking(const std::vector<Frame>& frames, size_t sockets, bool copies, double seconds) {
  const auto records = RecordChunks(frames);
  auto server = std::make_unique<CountingServer>(sockets, Peer::Records);
  const uint16_t port = server->Port();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> written{0};  // records, all writers
  std::vector<std::thread> writers;
  for (size_t s = 0; s < sockets; ++s) {
    writers.emplace_back([&, s] {
      asio::io_context context;
      asio::ip::tcp::socket socket(context);
      socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      socket.set_option(asio::ip::tcp::no_delay(true));
      std::error_code error;
      for (size_t r = copies ? 0 : s; !stop.load(std::memory_order_relaxed) && !error;
           r = (r + (copies ? 1 : sockets)) % records.size()) {
        for (const std::string& chunk : records[r]) asio::write(socket, asio::buffer(chunk), error);
        written.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  server->WaitReady();
  const Figures figures = Measure(seconds, getpid(), *server, Idle, [&] {
    return written.load(std::memory_order_relaxed) / (copies ? sockets : 1);
  });
  stop = true;
  server.reset();  // the readers go: a writer blocked in a write sees an error
  for (std::thread& writer : writers) writer.join();
  return figures;
}

// GStreamer's tee of the clip's bytes, looped, to `sinks` tcpclientsink
// elements; its process is the sender. Invalid when gst-launch-1.0 is missing.
Figures GStreamerTee(const std::string& clip, size_t sinks, double seconds) {
  CountingServer server(sinks, Peer::Raw);
  std::vector<std::string> args = {"gst-launch-1.0", "-q", "multifilesrc", "location=" + clip, "loop=true",
                                   "!", "tee", "name=t"};
  for (size_t i = 0; i < sinks; ++i)
    for (const std::string& a : {std::string("t."), std::string("!"), std::string("queue"), std::string("!"),
                                 std::string("tcpclientsink"), std::string("host=127.0.0.1"),
                                 "port=" + std::to_string(server.Port()), std::string("sync=false")})
      args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return Figures{};
  Figures figures;
  if (server.WaitReady())
    figures = Measure(seconds, child, server, Idle, [] { return uint64_t{0}; });
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return figures;
}

class NullCallback final : public IErrorCallback {
 public:
  int OnError(CZemrix*, int code) override {
    std::fprintf(stderr, "error %d\n", code);
    return 1;
  }
};

struct LinkFigures {
  uint64_t qwThinned = 0;
  uint64_t qwBuffered = 0;
};

LinkFigures SumLinks(const std::vector<CZemrix*>& clients) {
  LinkFigures sum;
  for (CZemrix* client : clients) {
    ZemrixStats stats{};
    stats.cbSize = sizeof stats;
    if (ZemrixGetStats(client, &stats) != 0) continue;
    for (uint32_t l = 0; l < stats.dwLinkCount; ++l) {
      for (uint32_t t : stats.links[l].dwThinned) sum.qwThinned += t;
      sum.qwBuffered += static_cast<uint64_t>(std::max(0, stats.links[l].nBufferedBytes));
    }
  }
  return sum;
}

// `facades` facades, each with `links` connections of one video link. The
// producer hands a frame to every receiver while what it handed over and was
// not yet delivered stays below a window of a few frames per receiver. What
// the links thinned never arrives: when delivery stops with the window full,
// the links' own buffered figure tells what is still on its way. Like a
// camera, the producer never pauses longer than a frame time of 100 frames/s:
// links act on their timing when frames come.
Figures ThroughFacades(const std::vector<Frame>& frames, size_t facades, size_t links, double seconds) {
  CountingServer server(facades * links, Peer::LinkSetup);
  NullCallback callback;
  std::vector<CZemrix*> clients;
  std::vector<CClientEnd*> endpoints;
  for (size_t i = 0; i < facades; ++i) {
    CZemrix* client = CreateZemrix(&callback);
    client->OpenCamera("none", "127.0.0.1", 1, "u", "p", 1);  // the endpoint stays; its camera is this bench
    char self[32];
    std::snprintf(self, sizeof self, "00000000-%08x", static_cast<unsigned>(i + 1));
    client->Register("1@bench", self, "127.0.0.1", server.Port());
    for (size_t l = 0; l < links; ++l) client->CreateLink(1, self, 1);
    clients.push_back(client);
    endpoints.push_back(static_cast<CZemrixFacade*>(client)->Endpoint());
  }
  server.WaitReady();
  for (CClientEnd* endpoint : endpoints) RunOn(endpoint->TaskThread());  // the links are up
  size_t largest = 0;
  for (const Frame& frame : frames) largest = std::max(largest, frame.bytes.size());
  const uint64_t window = facades * std::max<uint64_t>(1 << 20, 4 * largest);
  uint64_t handed = 0;  // payload bytes, all receivers
  uint64_t frameSeq = 0;
  size_t next = 0;
  uint64_t lastDelivered = 0;
  Clock::time_point lastProgress = Clock::now();
  Clock::time_point lastPush = Clock::now();
  auto step = [&] {
    const uint64_t delivered = server.Payload();
    const Clock::time_point now = Clock::now();
    if (handed - delivered > window && now - lastPush < kLongestPause) {
      if (delivered != lastDelivered) {
        lastDelivered = delivered;
        lastProgress = now;
      } else if (now - lastProgress > std::chrono::milliseconds(2)) {
        handed = delivered + SumLinks(clients).qwBuffered;
        lastProgress = now;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return;
    }
    lastPush = now;
    const Frame& frame = frames[next];
    next = (next + 1) % frames.size();
    for (CClientEnd* endpoint : endpoints) {
      RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
      packet->BuildFromPayload(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()));
      packet->SetPayloadType(101);
      packet->SetFrameType(frame.byBitType);
      packet->SetBitType(frame.byBitType);
      packet->SetFrameSeq(static_cast<uint32_t>(frameSeq));
      packet->SetSubSeqInGop(static_cast<uint8_t>(frame.dwSubSeq));
      packet->SetPacketSeq(0);
      packet->SetTotalPacket(1);
      packet->SetMarker(true);
      endpoint->OnPacket(packet.Get());
    }
    handed += frame.bytes.size() * facades;
    ++frameSeq;
  };
  const uint64_t thinned0 = SumLinks(clients).qwThinned;
  Figures figures = Measure(seconds, getpid(), server, step, [&] { return frameSeq * facades; });
  figures.qwThinned = SumLinks(clients).qwThinned - thinned0;
  for (CZemrix* client : clients) ReleaseZemrix(client);
  return figures;
}

void PrintHeader() {
  std::printf("%-24s %3s | %-46s | %-38s | %5s | %s\n", "case", "n",
              "Zemrix: MB/s  CPU s/GB  cs/MB  alloc/frame  thinned",
              "blocking: MB/s  CPU s/GB  cs/MB", "ratio", "GStreamer tee: MB/s  CPU s/GB  cs/MB");
}

void Report(const char* what, size_t n, const Figures& library, const Figures& blocking, const Figures& gst) {
  char gstText[64] = "-";
  if (gst.bValid)
    std::snprintf(gstText, sizeof gstText, "%8.1f  %8.2f  %5.1f", gst.fPayloadMBps, gst.fCpuPerGB,
                  gst.fSwitchesPerMB);
  std::printf("%-24s %3zu | %8.1f  %8.2f  %5.1f  %11.2f  %7llu | %8.1f  %8.2f  %5.1f         | %5.2f | %s\n", what,
              n, library.fPayloadMBps, library.fCpuPerGB, library.fSwitchesPerMB, library.fAllocsPerFrame,
              static_cast<unsigned long long>(library.qwThinned), blocking.fPayloadMBps, blocking.fCpuPerGB,
              blocking.fSwitchesPerMB, blocking.fPayloadMBps > 0 ? library.fPayloadMBps / blocking.fPayloadMBps : 0,
              gstText);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::vector<std::string> clips(argv + std::min(argc, 2), argv + argc);
  if (clips.empty()) clips.push_back(TestClipPath());
  if (!InitZemrixSystem()) {
    std::fprintf(stderr, "InitZemrixSystem failed\n");
    return 1;
  }
  for (const std::string& clip : clips) {
    const std::vector<Frame> frames = LoadFrames(clip);
    if (frames.empty()) {
      std::fprintf(stderr, "no frames in %s\n", clip.c_str());
      return 1;
    }
    uint64_t bytes = 0;
    for (const Frame& frame : frames) bytes += frame.bytes.size();
    std::printf("\n%s: %zu frames, %.0f bytes a frame; %.1f s per run; sender figures leave the readers out\n",
                clip.c_str(), frames.size(), static_cast<double>(bytes) / frames.size(), seconds);
    PrintHeader();
    for (size_t n : {1, 4, 16})
      Report("(a) peers, own links", n, ThroughFacades(frames, n, 1, seconds), Blocking(frames, n, true, seconds),
             GStreamerTee(clip, n, seconds));
    for (size_t n : {1, 4, 16})
      Report("(b) connections of a link", n, ThroughFacades(frames, 1, n, seconds),
             Blocking(frames, n, false, seconds), Figures{});
  }
  return 0;
}
