// bench_bridge: the whole bridge in one process under load. Prints figures,
// asserts nothing.
//   bench_bridge latency --clip FILE [--frames N] [--speed S]
//   bench_bridge flow --clip FILE [--seconds N] [--share P] [--connections N]
//   bench_bridge scale --clip FILE --server HOST:PORT [--endpoints N] [--links N] [--shared] [--seconds N]
//   bench_bridge soak --clip FILE [--seconds N] [--endpoints N] [--links N] [--faults reset,restart,reopen]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BridgeHarness.h"
#include "camera/CCam.h"
#include "frame/ZemrixStats.h"

using namespace bench;

namespace {

struct Args {
  std::string command, clip, server = "";
  uint64_t frames = 10000;
  double speed = 1;
  int seconds = 60;
  double share = 0.5;
  int connections = 2;
  int endpoints = 64;
  int links = 4;
  bool shared = false;
  int receiveBuffer = 65536;
  size_t relayQueue = 256;
  std::string faults = "reset,restart,reopen";
};

bool ParseArgs(int argc, char** argv, Args* a) {
  if (argc < 2) return false;
  a->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string k = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (k == "--clip") a->clip = next();
    else if (k == "--server") a->server = next();
    else if (k == "--frames") a->frames = std::strtoull(next(), nullptr, 10);
    else if (k == "--speed") a->speed = std::atof(next());
    else if (k == "--seconds") a->seconds = std::atoi(next());
    else if (k == "--share") a->share = std::atof(next());
    else if (k == "--connections") a->connections = std::atoi(next());
    else if (k == "--endpoints") a->endpoints = std::atoi(next());
    else if (k == "--links") a->links = std::atoi(next());
    else if (k == "--shared") a->shared = true;
    else if (k == "--receive-buffer") a->receiveBuffer = std::atoi(next());
    else if (k == "--relay-queue") a->relayQueue = std::strtoull(next(), nullptr, 10);
    else if (k == "--faults") a->faults = next();
    else return false;
  }
  return !a->clip.empty();
}

uint64_t FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<uint64_t>(f.tellg()) : 0;
}

std::string SelfId(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "%08x-%08x", 0x100u + static_cast<unsigned>(n), 0x1u);
  return text;
}

std::string DvrAddress(int n) { return "10.0.9." + std::to_string(n + 1); }

// One facade with its camera open, registered and streaming on `links`
// connections of one video link.
CZemrix* OpenEndpoint(IErrorCallback* errors, const std::string& dvr, int n, const std::string& host, int port,
                      int links) {
  CZemrix* client = CreateZemrix(errors);
  if (client == nullptr) return nullptr;
  if (client->OpenCamera("hkdvr", dvr.c_str(), 8000, "admin", "12345", 1) != 0) {
    ReleaseZemrix(client);
    return nullptr;
  }
  const std::string self = SelfId(n);
  client->Register("42@bench", self.c_str(), host.c_str(), port);
  for (int i = 0; i < links; ++i) client->CreateLink(1, self.c_str(), 1);
  return client;
}

ZemrixStats Stats(CZemrix* client) {
  ZemrixStats stats;
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  ZemrixGetStats(client, &stats);
  return stats;
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// latency: hand-off to last byte at the peer, over a fast loopback link.
int Latency(const Args& a) {
  AddDvr(DvrAddress(0), a.clip, a.speed);
  CBenchSink sink;
  std::string error;
  if (!sink.Start(SinkOptions{}, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  CErrorLog errors;
  CZemrix* client = OpenEndpoint(&errors, DvrAddress(0), 0, "127.0.0.1", sink.Port(), 1);
  if (client == nullptr) return std::fprintf(stderr, "cannot open the endpoint\n"), 1;
  CFrameProbe probe;
  CCam* camera = AttachProbe(DvrAddress(0), &probe);
  client->StartStreaming();
  const auto bound = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(static_cast<double>(a.frames) / (25.0 * a.speed) * 2 + 30);
  while (sink.Arrivals().size() < a.frames && std::chrono::steady_clock::now() < bound) Sleep(0.5);
  client->StopStreaming();
  DetachProbe(camera, &probe);
  ReleaseZemrix(client);
  AwaitCamerasStopped({DvrAddress(0)});
  sink.Stop();
  const auto handed = probe.Frames();
  std::vector<double> latency[3], all;
  for (const Arrival& arrival : sink.Arrivals()) {
    auto it = handed.find(arrival.dwFrameSeq);
    if (it == handed.end() || arrival.bStub) continue;
    const double us = static_cast<double>(arrival.nMicros - it->second.nMicros);
    latency[std::min<int>(it->second.byBitType, 2)].push_back(us);
    all.push_back(us);
  }
  std::printf("latency: %zu frames at %.3g x real time (25 frames/s), one connection, loopback\n", all.size(),
              a.speed);
  std::printf("  %-14s %8s %10s %10s %10s\n", "frames", "count", "p50 us", "p99 us", "max us");
  const char* names[] = {"key", "reference", "non-reference"};
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("  %-14s %8zu %10.0f %10.0f %10.0f\n", name, v.size(), Quantile(v, 0.5), Quantile(v, 0.99),
                Quantile(v, 1.0));
  };
  for (int t = 0; t < 3; ++t) row(names[t], latency[t]);
  row("all", all);
  return 0;
}

struct FlowFigures {
  uint64_t delivered[3] = {0, 0, 0};
  uint64_t stubs = 0;
  uint64_t skipped[3] = {0, 0, 0};  // handed out, newer frames came, never delivered
  uint64_t pending = 0;             // not delivered, newer than some connection's newest frame
  uint64_t decodable = 0;
  uint64_t judged = 0;  // delivered frames whose references have all had their chance to arrive
  double ageP50 = 0, ageP99 = 0, ageMax = 0, ageFirst10 = 0, ageLast10 = 0;
  std::vector<double> ageBy10s;  // p50 of the frames that arrived in each 10 s of the run
};

// Frame age and decodability of what a sink received, against the frames
// the camera handed out. A frame decodes when its GOP's key frame and every
// reference frame of the GOP up to it were delivered.
FlowFigures Judge(const std::map<uint32_t, Handed>& handed, const std::vector<Arrival>& arrivals, int64_t start,
                  int64_t end) {
  FlowFigures f;
  std::map<uint32_t, const Arrival*> got;
  for (const Arrival& a : arrivals)
    if (!a.bStub) got.emplace(a.dwFrameSeq, &a);
    else ++f.stubs;
  // A frame above the newest one of some connection may still be on its
  // way there: only older frames count as skipped.
  std::map<uint32_t, uint32_t> newestOf;
  for (const Arrival& a : arrivals) newestOf[a.dwConnection] = std::max(newestOf[a.dwConnection], a.dwFrameSeq);
  uint32_t newest = got.empty() ? 0 : got.rbegin()->first;
  for (const auto& c : newestOf) newest = std::min(newest, c.second);
  std::vector<double> ages, first, last;
  std::vector<std::vector<double>> windows(static_cast<size_t>((end - start) / 10000000 + 1));
  bool chainIntact = false;
  for (const auto& entry : handed) {
    const uint32_t seq = entry.first;
    const Handed& h = entry.second;
    const int type = std::min<int>(h.byBitType, 2);
    auto it = got.find(seq);
    const bool delivered = it != got.end();
    if (type == 0) chainIntact = delivered;
    else if (type == 1) chainIntact = chainIntact && delivered;
    if (!delivered) {
      if (seq > newest) ++f.pending;
      else ++f.skipped[type];
      continue;
    }
    ++f.delivered[type];
    if (seq <= newest) {
      ++f.judged;
      if (chainIntact) ++f.decodable;
    }
    const double age = static_cast<double>(it->second->nMicros - h.nMicros) / 1000.0;
    ages.push_back(age);
    if (it->second->nMicros < start + 10000000) first.push_back(age);
    if (it->second->nMicros > end - 10000000) last.push_back(age);
    const int64_t window = (it->second->nMicros - start) / 10000000;
    if (window >= 0 && window < static_cast<int64_t>(windows.size())) windows[static_cast<size_t>(window)].push_back(age);
  }
  f.ageP50 = Quantile(ages, 0.5);
  f.ageP99 = Quantile(ages, 0.99);
  f.ageMax = Quantile(ages, 1.0);
  f.ageFirst10 = Quantile(first, 0.5);
  f.ageLast10 = Quantile(last, 0.5);
  for (const auto& w : windows) f.ageBy10s.push_back(Quantile(w, 0.5));
  return f;
}

// flow: the library and the drop-oldest relay, side by side, on one camera,
// each read at `share` of the clip's bit rate through a small receive buffer.
int Flow(const Args& a) {
  const uint64_t clipRate = FileBytes(a.clip) * 25 / 250;  // the clips are 10 s at 25 frames/s
  const uint64_t rate = static_cast<uint64_t>(static_cast<double>(clipRate) * a.share);
  AddDvr(DvrAddress(0), a.clip, 1);
  SinkOptions options;
  options.qwReadRate = rate;
  options.nReceiveBuffer = a.receiveBuffer;
  CBenchSink librarySink, relaySink;
  std::string error;
  if (!librarySink.Start(options, &error) || !relaySink.Start(options, &error))
    return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  CDropOldestRelay relay(a.relayQueue);
  if (!relay.Start(relaySink.Port(), &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  CErrorLog errors;
  CZemrix* client = OpenEndpoint(&errors, DvrAddress(0), 0, "127.0.0.1", librarySink.Port(), a.connections);
  if (client == nullptr) return std::fprintf(stderr, "cannot open the endpoint\n"), 1;
  CFrameProbe probe;
  probe.SetRelay(&relay);
  CCam* camera = AttachProbe(DvrAddress(0), &probe);
  const int64_t start = NowMicros();
  client->StartStreaming();
  Sleep(a.seconds);
  const int64_t end = NowMicros();
  const ZemrixStats stats = Stats(client);
  DetachProbe(camera, &probe);
  client->StopStreaming();
  relay.Stop();
  ReleaseZemrix(client);
  AwaitCamerasStopped({DvrAddress(0)});
  librarySink.Stop();
  relaySink.Stop();

  const auto handed = probe.Frames();
  const FlowFigures lib = Judge(handed, librarySink.Arrivals(), start, end);
  const FlowFigures base = Judge(handed, relaySink.Arrivals(), start, end);
  std::printf("flow: %d s, reader at %.0f%% of the clip's %llu B/s (%llu B/s), %d KiB receive buffer; "
              "library on %d connections, relay queue %zu packets\n",
              a.seconds, a.share * 100, static_cast<unsigned long long>(clipRate),
              static_cast<unsigned long long>(rate), a.receiveBuffer / 1024, a.connections, a.relayQueue);
  std::printf("  %-34s %12s %12s\n", "", "library", "drop-oldest");
  auto row = [](const char* name, double l, double b, const char* format) {
    std::printf("  %-34s ", name);
    std::printf(format, l);
    std::printf(" ");
    std::printf(format, b);
    std::printf("\n");
  };
  row("frames handed out by the camera", handed.size(), handed.size(), "%12.0f");
  row("delivered key frames", lib.delivered[0], base.delivered[0], "%12.0f");
  row("delivered reference frames", lib.delivered[1], base.delivered[1], "%12.0f");
  row("delivered non-reference frames", lib.delivered[2], base.delivered[2], "%12.0f");
  row("stubs", lib.stubs, base.stubs, "%12.0f");
  row("skipped key frames", lib.skipped[0], base.skipped[0], "%12.0f");
  row("skipped reference frames", lib.skipped[1], base.skipped[1], "%12.0f");
  row("skipped non-reference frames", lib.skipped[2], base.skipped[2], "%12.0f");
  row("not delivered yet (still on the way)", lib.pending, base.pending, "%12.0f");
  row("delivered frames that decode (%)", lib.judged ? 100.0 * lib.decodable / lib.judged : 0,
      base.judged ? 100.0 * base.decodable / base.judged : 0, "%12.1f");
  row("frame age p50 (ms)", lib.ageP50, base.ageP50, "%12.0f");
  row("frame age p99 (ms)", lib.ageP99, base.ageP99, "%12.0f");
  row("frame age max (ms)", lib.ageMax, base.ageMax, "%12.0f");
  row("frame age p50, first 10 s (ms)", lib.ageFirst10, base.ageFirst10, "%12.0f");
  row("frame age p50, last 10 s (ms)", lib.ageLast10, base.ageLast10, "%12.0f");
  for (size_t w = 0; w < lib.ageBy10s.size() && w < base.ageBy10s.size(); ++w) {
    char name[48];
    std::snprintf(name, sizeof name, "frame age p50, %zu-%zu s (ms)", w * 10, w * 10 + 10);
    row(name, lib.ageBy10s[w], base.ageBy10s[w], "%12.0f");
  }
  for (uint32_t i = 0; i < stats.dwLinkCount; ++i) {
    const ZemrixLinkStats& l = stats.links[i];
    std::printf("  library link: thinned %u trimmed, %u stubbed, %u reference dropped; %u stubs sent; "
                "capacity %d B/s, buffered %d B at the end\n",
                l.dwThinned[0], l.dwThinned[1], l.dwThinned[2], l.dwStubsSent, l.nCapacity, l.nBufferedBytes);
  }
  std::printf("  relay dropped (queue full): %llu key, %llu reference, %llu non-reference\n",
              static_cast<unsigned long long>(relay.Dropped(0)), static_cast<unsigned long long>(relay.Dropped(1)),
              static_cast<unsigned long long>(relay.Dropped(2)));
  for (const auto& code : errors.Codes()) std::printf("  library error %d: %llu times\n", code.first,
                                                      static_cast<unsigned long long>(code.second));
  return 0;
}

bool SplitServer(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *host = text.substr(0, colon);
  *port = std::atoi(text.c_str() + colon + 1);
  return *port > 0;
}

// scale: many endpoints in this process against a media server in another.
int Scale(const Args& a) {
  std::string host;
  int port = 0;
  if (!SplitServer(a.server, &host, &port)) return std::fprintf(stderr, "scale needs --server HOST:PORT\n"), 2;
  const int cameras = a.shared ? 1 : a.endpoints;
  for (int i = 0; i < cameras; ++i) AddDvr(DvrAddress(i), a.clip, 1);
  Sleep(1);
  const ProcessFigures idle = ReadProcessFigures();
  CErrorLog errors;
  std::vector<CZemrix*> clients;
  for (int i = 0; i < a.endpoints; ++i) {
    CZemrix* client = OpenEndpoint(&errors, DvrAddress(a.shared ? 0 : i), i, host, port, a.links);
    if (client == nullptr) return std::fprintf(stderr, "cannot open endpoint %d\n", i), 1;
    client->StartStreaming();
    clients.push_back(client);
  }
  Sleep(5);  // warm-up: links up, buffers at their working size
  const ProcessFigures before = ReadProcessFigures();
  const auto t0 = std::chrono::steady_clock::now();
  Sleep(a.seconds);
  const ProcessFigures after = ReadProcessFigures();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  uint64_t buffered = 0, frames = 0, bytesSent = 0, connections = 0, thinned = 0;
  for (CZemrix* client : clients) {
    const ZemrixStats s = Stats(client);
    frames += s.qwFrames[0] + s.qwFrames[1] + s.qwFrames[2];
    for (uint32_t i = 0; i < s.dwLinkCount; ++i) {
      buffered += static_cast<uint64_t>(s.links[i].nBufferedBytes);
      bytesSent += s.links[i].qwBytesSent;
      connections += s.links[i].dwConnections;
      thinned += s.links[i].dwThinned[0] + s.links[i].dwThinned[1] + s.links[i].dwThinned[2];
    }
  }
  for (CZemrix* client : clients) ReleaseZemrix(client);
  std::vector<std::string> addresses;
  for (int i = 0; i < cameras; ++i) addresses.push_back(DvrAddress(i));
  AwaitCamerasStopped(addresses);
  const double links = a.endpoints;
  const double added = static_cast<double>(after.qwRssBytes) - static_cast<double>(idle.qwRssBytes);
  std::printf("scale: %d endpoints, %s, %d video connections each, %d s after 5 s warm-up\n", a.endpoints,
              a.shared ? "all sharing one camera" : "one camera each", a.links, a.seconds);
  std::printf("  CPU: %.1f%% of one core (%.2f cores of %u)\n", 100 * (after.fCpuSeconds - before.fCpuSeconds) / wall,
              (after.fCpuSeconds - before.fCpuSeconds) / wall, std::thread::hardware_concurrency());
  std::printf("  resident memory: %.1f MiB idle, %.1f MiB under load; threads %u idle, %u under load\n",
              idle.qwRssBytes / 1048576.0, after.qwRssBytes / 1048576.0, idle.dwThreads, after.dwThreads);
  std::printf("  per link: %.0f KiB resident, %.0f KiB buffered at the end; %llu of %d connections up\n",
              added / links / 1024, static_cast<double>(buffered) / links / 1024,
              static_cast<unsigned long long>(connections), a.endpoints * a.links);
  std::printf("  frames from the cameras %llu, stream bytes sent %.1f MiB, frames thinned %llu\n",
              static_cast<unsigned long long>(frames), bytesSent / 1048576.0,
              static_cast<unsigned long long>(thinned));
  for (const auto& code : errors.Codes())
    std::printf("  library error %d: %llu times\n", code.first, static_cast<unsigned long long>(code.second));
  return 0;
}


// soak: the scale setup for a long time, while connections are reset at
// random (the endpoints make them again), cameras restarted and endpoints
// released and opened again. Prints resident memory as it goes.
int Soak(const Args& a) {
  for (int i = 0; i < a.endpoints; ++i) AddDvr(DvrAddress(i), a.clip, 1);
  SinkOptions options;
  options.bKeepArrivals = false;
  CBenchSink sink;
  std::string error;
  if (!sink.Start(options, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  CErrorLog errors(false);
  std::vector<CZemrix*> clients(static_cast<size_t>(a.endpoints), nullptr);
  auto open = [&](int i) {
    clients[i] = OpenEndpoint(&errors, DvrAddress(i), i, "127.0.0.1", sink.Port(), a.links);
    if (clients[i]) clients[i]->StartStreaming();
    return clients[i] != nullptr;
  };
  for (int i = 0; i < a.endpoints; ++i)
    if (!open(i)) return std::fprintf(stderr, "cannot open endpoint %d\n", i), 1;
  std::mt19937 random(7);
  uint64_t resets = 0, restarts = 0, reopened = 0, relinked = 0;
  const auto start = std::chrono::steady_clock::now();
  // The second half against the first: memory that is still growing then
  // grows without bound; buffers and the allocator settle in the first.
  const double half = a.seconds / 2.0;
  uint64_t rssHalf = 0, rssMax = 0, rssLast = 0;
  int nextReport = 10;
  std::printf("soak: %d endpoints with a camera each, %d video connections each, %d s, faults: %s\n",
              a.endpoints, a.links, a.seconds, a.faults.c_str());
  std::printf("  %6s %10s %8s %12s %8s %8s %8s %8s\n", "s", "RSS MiB", "threads", "connections", "resets",
              "restarts", "reopened", "errors");
  std::fflush(stdout);
  for (int tick = 0;; ++tick) {
    Sleep(0.1);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= a.seconds) break;
    const int i = static_cast<int>(random() % static_cast<uint32_t>(a.endpoints));
    const uint32_t dice = random() % 100;
    const bool resetting = a.faults.find("reset") != std::string::npos;
    const bool restarting = a.faults.find("restart") != std::string::npos;
    const bool reopening = a.faults.find("reopen") != std::string::npos;
    if (dice < 40 && resetting) {
      sink.ResetOne(random());
      ++resets;
    } else if (dice >= 40 && dice < 45 && restarting) {
      clients[i]->RestartCamera();
      ++restarts;
    } else if (dice >= 45 && dice < 47 && reopening) {
      ReleaseZemrix(clients[i]);
      if (!open(i)) return std::fprintf(stderr, "cannot open endpoint %d again\n", i), 1;
      ++reopened;
    }
    // Every two seconds, links that lost connections get them back.
    if (tick % 20 == 0) {
      for (int e = 0; e < a.endpoints; ++e) {
        const ZemrixStats st = Stats(clients[e]);
        int up = 0;
        for (uint32_t l = 0; l < st.dwLinkCount; ++l) up += static_cast<int>(st.links[l].dwConnections);
        const std::string self = SelfId(e);
        for (int k = up; k < a.links; ++k, ++relinked) clients[e]->CreateLink(1, self.c_str(), 1);
      }
    }
    if (elapsed >= nextReport) {
      nextReport += 10;
      const ProcessFigures f = ReadProcessFigures();
      rssLast = f.qwRssBytes;
      rssMax = std::max(rssMax, rssLast);
      if (rssHalf == 0 && elapsed >= half) rssHalf = rssLast;
      uint64_t codes = 0;
      for (const auto& c : errors.Codes()) codes += c.second;
      std::printf("  %6.0f %10.1f %8u %12u %8llu %8llu %8llu %8llu\n", elapsed, rssLast / 1048576.0, f.dwThreads,
                  sink.OpenConnections(), static_cast<unsigned long long>(resets),
                  static_cast<unsigned long long>(restarts), static_cast<unsigned long long>(reopened),
                  static_cast<unsigned long long>(codes));
      std::fflush(stdout);
    }
  }
  for (CZemrix* client : clients) ReleaseZemrix(client);
  std::vector<std::string> addresses;
  for (int i = 0; i < a.endpoints; ++i) addresses.push_back(DvrAddress(i));
  AwaitCamerasStopped(addresses);
  sink.Stop();
  std::printf("soak: RSS %.1f MiB at half time (%.0f s), %.1f MiB at the end, %.1f MiB at most; "
              "%llu resets, %llu links made again, %llu camera restarts, %llu endpoints reopened\n",
              rssHalf / 1048576.0, half, rssLast / 1048576.0, rssMax / 1048576.0,
              static_cast<unsigned long long>(resets), static_cast<unsigned long long>(relinked),
              static_cast<unsigned long long>(restarts), static_cast<unsigned long long>(reopened));
  const auto codes = errors.Codes();
  for (const auto& code : codes)
    std::printf("  library error %d: %llu times\n", code.first, static_cast<unsigned long long>(code.second));
  std::printf("soak: %s\n", codes.empty() ? "no library errors" : "library errors reported (see above)");
  return codes.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr,
                 "usage: bench_bridge latency|flow|scale|soak --clip FILE [--frames N] [--speed S] [--seconds N]\n"
                 "       [--share P] [--connections N] [--receive-buffer BYTES] [--relay-queue PACKETS]\n"
                 "       [--server HOST:PORT] [--endpoints N] [--links N] [--shared]\n");
    return 2;
  }
  std::string error;
  if (!InitBridge(&error)) return std::fprintf(stderr, "bench_bridge: %s\n", error.c_str()), 1;
  if (args.command == "latency") return Latency(args);
  if (args.command == "flow") return Flow(args);
  if (args.command == "scale") return Scale(args);
  if (args.command == "soak") return Soak(args);
  std::fprintf(stderr, "bench_bridge: unknown command %s\n", args.command.c_str());
  return 2;
}
