// Video payload throughput of one camera's packets pushed as fast as the
// endpoints take them through facades to loopback readers:
//   (a) fan-out: 1, 4, 16 peers, each its own facade and video link, each a
//       copy of the stream (the camera copies each frame per receiver);
//   (b) 1, 4, 16 parallel connections of one link, the stream shared out;
// each against the same stream records written as the same 10240-byte chunks
// with plain blocking writes to as many sockets (one writer thread each).
// Prints payload MB/s, the ratio to the blocking writers and CPU seconds per
// delivered GB. Usage: bench_endpoint [seconds per run].
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Signal.h"
#include "TestClips.h"
#include "client/CClientEnd.h"
#include "frame/CAsyncThread.h"
#include "frame/CZemrixFacade.h"
#include "frame/Zemrix.h"
#include "transport/CPacket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 10240;
constexpr size_t kLinkMessage = 2048;
constexpr int kBatchFrames = 8;  // frames pushed between waits for the endpoints

struct Frame {
  std::vector<uint8_t> bytes;
  uint8_t byBitType;
  uint32_t dwSubSeq;
};

// The clip's frames as a camera delivers them.
std::vector<Frame> LoadFrames() {
  std::ifstream file(TestClipPath(), std::ios::binary);
  const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Frame> frames;
  uint32_t sub = 0;
  for (const ClipFrame& f : TestClipFrames()) {
    if (f.qwPos + f.dwSize > clip.size()) break;
    sub = f.bKey ? 0 : sub + 1;
    Frame frame;
    frame.bytes.assign(clip.begin() + static_cast<long>(f.qwPos), clip.begin() + static_cast<long>(f.qwPos + f.dwSize));
    frame.byBitType = f.bKey ? 0 : f.cPictType == 'B' ? 2 : 1;
    frame.dwSubSeq = sub;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Counts the payload bytes of the stream records on one connection.
class RecordCounter {
 public:
  void Feed(const uint8_t* data, size_t length) {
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
  uint8_t m_header[8];
  size_t m_nHeaderHave = 0;
  uint32_t m_nLeft = 0;
};

// A media server that answers each link request with its own values and
// then counts what arrives; with `linkSetup` false it only counts.
class CountingServer {
 public:
  CountingServer(size_t connections, bool linkSetup)
      : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        m_counters(connections),
        m_bLinkSetup(linkSetup) {
    for (size_t i = 0; i < connections; ++i) m_threads.emplace_back([this, i] { Serve(i); });
  }
  ~CountingServer() {
    for (auto& socket : m_sockets) {
      std::error_code ignored;
      if (socket) socket->shutdown(asio::socket_base::shutdown_both, ignored);
    }
    for (std::thread& thread : m_threads) thread.join();
  }
  uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  bool WaitReady() {
    return m_ready.Wait([&] { return m_nReady == m_counters.size(); });
  }
  uint64_t Payload() {
    uint64_t total = 0;
    for (const RecordCounter& counter : m_counters) total += counter.payload.load(std::memory_order_relaxed);
    return total;
  }

 private:
  void Serve(size_t index) {
    std::error_code error;
    auto socket = std::make_shared<asio::ip::tcp::socket>(m_acceptor.accept(error));
    if (error) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sockets.push_back(socket);
    }
    if (m_bLinkSetup) {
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
      m_counters[index].Feed(buffer.data(), got);
    }
  }

  asio::io_context m_context;
  asio::ip::tcp::acceptor m_acceptor;
  std::vector<RecordCounter> m_counters;
  const bool m_bLinkSetup;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> m_sockets;
  Signal m_ready;
  size_t m_nReady = 0;
  std::vector<std::thread> m_threads;
};

// Runs `work` on `thread` and waits for it.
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

struct Figures {
  double fPayloadMBps;
  double fCpuPerGB;
};

Figures Measure(double seconds, const std::function<void()>& step, const std::function<uint64_t()>& delivered) {
  const uint64_t before = delivered();
  const std::clock_t cpu0 = std::clock();
  const Clock::time_point start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) step();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  const double bytes = static_cast<double>(delivered() - before);
  return Figures{bytes / elapsed / 1e6, bytes > 0 ? cpu / (bytes / 1e9) : 0};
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

// Blocking writers: `sockets` sockets, each written by a thread of its own;
// `copies` true gives each socket the whole stream, false shares it out.
Figures Blocking(const std::vector<Frame>& frames, size_t sockets, bool copies, double seconds) {
  const auto records = RecordChunks(frames);
  auto server = std::make_unique<CountingServer>(sockets, false);
  const uint16_t port = server->Port();
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (size_t s = 0; s < sockets; ++s) {
    writers.emplace_back([&, s] {
      asio::io_context context;
      asio::ip::tcp::socket socket(context);
      socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      socket.set_option(asio::ip::tcp::no_delay(true));
      std::error_code error;
      for (size_t r = copies ? 0 : s; !stop.load(std::memory_order_relaxed) && !error;
           r = (r + (copies ? 1 : sockets)) % records.size())
        for (const std::string& chunk : records[r]) asio::write(socket, asio::buffer(chunk), error);
    });
  }
  server->WaitReady();
  const Figures figures = Measure(
      seconds, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); },
      [&] { return server->Payload(); });
  stop = true;
  server.reset();  // the readers go: a writer blocked in a write sees an error
  for (std::thread& writer : writers) writer.join();
  return figures;
}

class NullCallback final : public IErrorCallback {
 public:
  int OnError(CZemrix*, int code) override {
    std::fprintf(stderr, "error %d\n", code);
    return 1;
  }
};

// `facades` facades, each with `links` connections of one video link.
Figures ThroughFacades(const std::vector<Frame>& frames, size_t facades, size_t links, double seconds) {
  CountingServer server(facades * links, true);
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
  for (CClientEnd* endpoint : endpoints) RunOn(endpoint->TaskThread());
  uint32_t frameSeq = 0;
  size_t next = 0;
  auto step = [&] {
    for (int b = 0; b < kBatchFrames; ++b) {
      const Frame& frame = frames[next];
      next = (next + 1) % frames.size();
      for (CClientEnd* endpoint : endpoints) {  // one packet per receiver, as the camera makes them
        RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
        packet->BuildFromPayload(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()));
        packet->SetPayloadType(101);
        packet->SetFrameType(frame.byBitType);
        packet->SetBitType(frame.byBitType);
        packet->SetFrameSeq(frameSeq);
        packet->SetSubSeqInGop(static_cast<uint8_t>(frame.dwSubSeq));
        packet->SetPacketSeq(0);
        packet->SetTotalPacket(1);
        packet->SetMarker(true);
        endpoint->OnPacket(packet.Get());
      }
      ++frameSeq;
    }
    for (CClientEnd* endpoint : endpoints) RunOn(endpoint->TaskThread());
  };
  const Figures figures = Measure(seconds, step, [&] { return server.Payload(); });
  for (CZemrix* client : clients) ReleaseZemrix(client);
  return figures;
}

void Report(const char* what, size_t n, const Figures& library, const Figures& blocking) {
  std::printf("%-34s %3zu  %9.1f MB/s  %6.1f CPU s/GB   blocking %9.1f MB/s  %6.1f CPU s/GB   ratio %.2f\n", what, n,
              library.fPayloadMBps, library.fCpuPerGB, blocking.fPayloadMBps, blocking.fCpuPerGB,
              blocking.fPayloadMBps > 0 ? library.fPayloadMBps / blocking.fPayloadMBps : 0);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (!InitZemrixSystem()) {
    std::fprintf(stderr, "InitZemrixSystem failed\n");
    return 1;
  }
  const std::vector<Frame> frames = LoadFrames();
  if (frames.empty()) {
    std::fprintf(stderr, "no test clip\n");
    return 1;
  }
  std::printf("video payload, %zu clip frames, %.1f s per run\n", frames.size(), seconds);
  for (size_t n : {1, 4, 16})
    Report("(a) peers, each its own link", n, ThroughFacades(frames, n, 1, seconds),
           Blocking(frames, n, true, seconds));
  for (size_t n : {1, 4, 16})
    Report("(b) parallel connections of a link", n, ThroughFacades(frames, 1, n, seconds),
           Blocking(frames, n, false, seconds));
  return 0;
}
