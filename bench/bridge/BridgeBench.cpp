// bench_bridge: the whole bridge in one process under load. Prints figures,
// asserts nothing.
//   bench_bridge latency --clip FILE [--frames N] [--speed S]
//   bench_bridge flow --clip FILE [--seconds N] [--share P] [--connections N] [--paths shared|independent]
//                     [--out DIR]
//   bench_bridge scale --clip FILE --server HOST:PORT [--endpoints N] [--links N] [--shared] [--seconds N]
//   bench_bridge soak --clip FILE [--seconds N] [--endpoints N] [--links N] [--faults reset,restart,reopen]
//   bench_bridge chaos --clip FILE [--seconds N] [--endpoints N] [--seed N] [--out DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BridgeHarness.h"
#include "ChaosBench.h"
#include "FlowBench.h"
#include "camera/CCam.h"

using namespace bench;

namespace {

// One set of options for all commands; each command reads the ones it needs and ignores the rest.
struct Args {
  std::string command, clip, server = "";
  uint64_t frames = 10000;
  double speed = 1;
  int seconds = 0;  // 0: the command's own default
  double share = 0.5;
  int connections = 2;
  int endpoints = 0;  // likewise
  uint32_t seed = 1;
  int links = 4;
  bool shared = false;
  int receiveBuffer = 65536;
  size_t relayQueue = 256;
  std::string paths = "shared";
  std::string out;
  std::string faults = "reset,restart,reopen";
};

// Fails on a missing command, an unknown option, a missing clip or a --paths value other than the
// two known. The command name itself is not checked here but in main.
bool ParseArgs(int argc, char** argv, Args* a) {
  if (argc < 2) return false;
  a->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string k = argv[i];
    // Consumes the following argument. At the end of the line it gives an empty string, which the
    // numeric options turn into 0.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (k == "--clip") a->clip = next();
    else if (k == "--server") a->server = next();
    else if (k == "--frames") a->frames = std::strtoull(next(), nullptr, 10);
    else if (k == "--speed") a->speed = std::atof(next());
    else if (k == "--seconds") a->seconds = std::atoi(next());
    else if (k == "--share") a->share = std::atof(next());
    else if (k == "--connections") a->connections = std::atoi(next());
    else if (k == "--endpoints") a->endpoints = std::atoi(next());
    else if (k == "--seed") a->seed = static_cast<uint32_t>(std::strtoul(next(), nullptr, 10));
    else if (k == "--links") a->links = std::atoi(next());
    else if (k == "--shared") a->shared = true;
    else if (k == "--receive-buffer") a->receiveBuffer = std::atoi(next());
    else if (k == "--relay-queue") a->relayQueue = std::strtoull(next(), nullptr, 10);
    else if (k == "--faults") a->faults = next();
    else if (k == "--paths") a->paths = next();
    else if (k == "--out") a->out = next();
    else return false;
  }
  const bool chaos = a->command == "chaos";
  // Zero, negative and unreadable values all end up here and get the default: 600 s and 8
  // endpoints for chaos, 60 s and 64 endpoints for the other commands.
  if (a->seconds <= 0) a->seconds = chaos ? 600 : 60;
  if (a->endpoints <= 0) a->endpoints = chaos ? 8 : 64;
  return !a->clip.empty() && (a->paths == "shared" || a->paths == "independent");
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// latency: hand-off to last byte at the peer, over a fast loopback link.
int Latency(const Args& a) {
  // The probe notes when the camera hands a frame over and the sink notes when its last byte was
  // read. Both run in this process, so the two times can be subtracted directly.
  AddDvr(DvrAddress(0), a.clip, a.speed);
  CBenchSink sink;
  std::string error;
  if (!sink.Start(SinkOptions{}, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  CErrorLog errors;
  CZemrix* client = OpenEndpoint(&errors, DvrAddress(0), 0, "127.0.0.1", sink.Port(), 1);
  if (client == nullptr) return std::fprintf(stderr, "cannot open the endpoint\n"), 1;
  CFrameProbe probe;
  // Attached before streaming starts, so that the first frames have a hand-off time as well.
  CCam* camera = AttachProbe(DvrAddress(0), &probe);
  client->StartStreaming();
  // Twice the time the frames should take at 25 per second, plus 30 s, so a stalled stream cannot
  // hang the run. 10000 frames at speed 1 should take 400 s, which gives a limit of 830 s.
  const auto bound = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(static_cast<double>(a.frames) / (25.0 * a.speed) * 2 + 30);
  while (sink.Arrivals().size() < a.frames && std::chrono::steady_clock::now() < bound) Sleep(0.5);
  // The probe lives on this stack, so it is detached before the function can return. The sink is
  // stopped last; its arrivals are then final, and reading them below races with nothing.
  client->StopStreaming();
  DetachProbe(camera, &probe);
  ReleaseZemrix(client);
  AwaitCamerasStopped({DvrAddress(0)});
  sink.Stop();
  const auto handed = probe.Frames();
  std::vector<double> latency[3], all;
  for (const Arrival& arrival : sink.Arrivals()) {
    // Matched by frame sequence number. Arrivals without a hand-off time are left out, and so are
    // stubs, which do not carry the frame's data and would make the latency look better than it
    // is.
    auto it = handed.find(arrival.dwFrameSeq);
    if (it == handed.end() || arrival.bStub) continue;
    const double us = static_cast<double>(arrival.nMicros - it->second.nMicros);
    // Index 0 is key, 1 reference, and everything from 2 up counts as non-reference, so a bit type
    // of 3 lands in the last group and cannot run past the array.
    latency[std::min<int>(it->second.byBitType, 2)].push_back(us);
    all.push_back(us);
  }
  // The count is of matched frames. It can differ from --frames, because the wait above looks only
  // every half second and stubs are not counted.
  std::printf("latency: %zu frames at %.3g x real time (25 frames/s), one connection, loopback\n", all.size(),
              a.speed);
  std::printf("  %-14s %8s %10s %10s %10s\n", "frames", "count", "p50 us", "p99 us", "max us");
  const char* names[] = {"key", "reference", "non-reference"};
  auto row = [](const char* name, const std::vector<double>& v) {
    // The 1.0 quantile serves as the maximum.
    std::printf("  %-14s %8zu %10.0f %10.0f %10.0f\n", name, v.size(), Quantile(v, 0.5), Quantile(v, 0.99),
                Quantile(v, 1.0));
  };
  for (int t = 0; t < 3; ++t) row(names[t], latency[t]);
  row("all", all);
  return 0;
}

// Splits at the last colon, so a host that itself contains colons stays whole. A port that is
// missing or not a number reads as 0 and fails; the outputs may have been written even then.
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
  // With --shared a single camera feeds every endpoint, which takes the cost of the cameras
  // themselves out of the comparison.
  const int cameras = a.shared ? 1 : a.endpoints;
  for (int i = 0; i < cameras; ++i) AddDvr(DvrAddress(i), a.clip, 1);
  Sleep(1);
  // Taken with the cameras added but no endpoint open, so that the memory added later is that of
  // the endpoints and their streams.
  const ProcessFigures idle = ReadProcessFigures();
  CErrorLog errors;
  std::vector<CZemrix*> clients;
  for (int i = 0; i < a.endpoints; ++i) {
    // Endpoints that share a camera still get an index of their own.
    CZemrix* client = OpenEndpoint(&errors, DvrAddress(a.shared ? 0 : i), i, host, port, a.links);
    if (client == nullptr) return std::fprintf(stderr, "cannot open endpoint %d\n", i), 1;
    client->StartStreaming();
    clients.push_back(client);
  }
  Sleep(5);  // warm-up: links up, buffers at their working size
  // CPU time is measured from here, so opening the endpoints and setting up links are not part of
  // it.
  const ProcessFigures before = ReadProcessFigures();
  const auto t0 = std::chrono::steady_clock::now();
  Sleep(a.seconds);
  const ProcessFigures after = ReadProcessFigures();
  // The measured time and not a.seconds, since the sleep may overrun and reading the figures takes
  // time too. 90 CPU seconds over a wall time of 60 s print as 150% of one core, or 1.50 cores.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Summed while the endpoints are still open, as their figures can only be asked for before the
  // release. No starting value is subtracted, unlike for the CPU time above.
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
  // Counts endpoints, not video connections: 64 endpoints with 4 connections each divide the
  // per-link figures by 64, not by 256.
  const double links = a.endpoints;
  // Converted before subtracting, so that a resident size below the idle one gives a negative
  // number and does not wrap around as an unsigned value would.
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
  // Library errors are listed but do not change the exit status; Soak differs in this.
  return 0;
}


// soak: the scale setup for a long time, while connections are reset at
// random (the endpoints make them again), cameras restarted and endpoints
// released and opened again. Prints resident memory as it goes.
int Soak(const Args& a) {
  for (int i = 0; i < a.endpoints; ++i) AddDvr(DvrAddress(i), a.clip, 1);
  SinkOptions options;
  // The sink shares this process, so a growing list of arrivals would show up in the very memory
  // figure the run is meant to watch.
  options.bKeepArrivals = false;
  CBenchSink sink;
  std::string error;
  if (!sink.Start(options, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  CErrorLog errors(false);
  // Slot i belongs to camera i and identity i for the whole run; a reopened endpoint takes over
  // the slot of the one it replaces.
  std::vector<CZemrix*> clients(static_cast<size_t>(a.endpoints), nullptr);
  // Used for the first opening and for every reopening, so a reopened endpoint is set up and
  // started just like the original.
  auto open = [&](int i) {
    clients[i] = OpenEndpoint(&errors, DvrAddress(i), i, "127.0.0.1", sink.Port(), a.links);
    if (clients[i]) clients[i]->StartStreaming();
    return clients[i] != nullptr;
  };
  for (int i = 0; i < a.endpoints; ++i)
    if (!open(i)) return std::fprintf(stderr, "cannot open endpoint %d\n", i), 1;
  // A fixed seed, so each run draws the same numbers. What they hit still depends on timing, as
  // the ticks follow the clock.
  std::mt19937 random(7);
  uint64_t resets = 0, restarts = 0, reopened = 0, relinked = 0;
  const auto start = std::chrono::steady_clock::now();
  // The second half against the first: memory that is still growing then
  // grows without bound; buffers and the allocator settle in the first.
  const double half = a.seconds / 2.0;
  // An rssHalf of 0 means that no report has come at or after half time yet.
  uint64_t rssHalf = 0, rssMax = 0, rssLast = 0;
  int nextReport = 10;
  std::printf("soak: %d endpoints with a camera each, %d video connections each, %d s, faults: %s\n",
              a.endpoints, a.links, a.seconds, a.faults.c_str());
  std::printf("  %6s %10s %8s %12s %8s %8s %8s %8s\n", "s", "RSS MiB", "threads", "connections", "resets",
              "restarts", "reopened", "errors");
  std::fflush(stdout);
  for (int tick = 0;; ++tick) {
    Sleep(0.1);
    // The end is decided by the clock and not by counting ticks, since a tick lasts 0.1 s plus the
    // work done in it.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= a.seconds) break;
    const int i = static_cast<int>(random() % static_cast<uint32_t>(a.endpoints));
    // Of 100 values, 0 to 39 reset a connection, 40 to 44 restart a camera, 45 and 46 reopen an
    // endpoint, and the rest do nothing. At about ten ticks a second that makes some four resets a
    // second, a restart every two seconds and a reopening every five.
    const uint32_t dice = random() % 100;
    // The names are looked for anywhere in the text, so the separator does not matter. Leaving one
    // out turns its share of the dice into idle ticks; the other faults do not become more
    // frequent.
    const bool resetting = a.faults.find("reset") != std::string::npos;
    const bool restarting = a.faults.find("restart") != std::string::npos;
    const bool reopening = a.faults.find("reopen") != std::string::npos;
    if (dice < 40 && resetting) {
      // The sink picks among all its open connections, so the one reset need not belong to
      // endpoint i. The counter goes up even if none was open at that moment.
      sink.ResetOne(random());
      ++resets;
    } else if (dice >= 40 && dice < 45 && restarting) {
      clients[i]->RestartCamera();
      ++restarts;
    } else if (dice >= 45 && dice < 47 && reopening) {
      // The old endpoint is released before the new one is opened with the same index. Until open
      // stores the new pointer, the slot must not be used.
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
        // One call for each connection below the wanted number: with 4 wanted and 3 up, k runs
        // from 3 to 3 and one link is made again. An endpoint at or above the number is left
        // alone.
        for (int k = up; k < a.links; ++k, ++relinked) clients[e]->CreateLink(1, self.c_str(), 1);
      }
    }
    if (elapsed >= nextReport) {
      // Steps by a fixed 10 s from the planned time and not from now, so late ticks do not push
      // the later reports back.
      nextReport += 10;
      const ProcessFigures f = ReadProcessFigures();
      rssLast = f.qwRssBytes;
      rssMax = std::max(rssMax, rssLast);
      // Takes the first report at or after half time. In a 60 s run that is the one at about 30 s,
      // and the last report, which supplies the end figure, comes at about 50 s. A run of 10 s or
      // less has no report and leaves all three figures at 0.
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
  // The endpoints and cameras go before the sink, so they do not meet the shutdown as one more
  // lost peer.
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
  // Read after everything has shut down, so errors reported on the way out count too. A single one
  // makes the exit status 1.
  const auto codes = errors.Codes();
  for (const auto& code : codes)
    std::printf("  library error %d: %llu times\n", code.first, static_cast<unsigned long long>(code.second));
  std::printf("soak: %s\n", codes.empty() ? "no library errors" : "library errors reported (see above)");
  return codes.empty() ? 0 : 1;
}

}  // namespace

// Returns 2 for bad usage, including an unknown command, 1 if the bridge cannot be set up, and
// otherwise whatever the command returns.
int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr,
                 "usage: bench_bridge latency|flow|scale|soak|chaos --clip FILE [--frames N] [--speed S]\n"
                 "       [--seconds N] [--share P] [--connections N] [--receive-buffer BYTES] [--relay-queue PACKETS]\n"
                 "       [--paths shared|independent] [--out DIR]\n"
                 "       [--server HOST:PORT] [--endpoints N] [--links N] [--shared] [--seed N]\n");
    return 2;
  }
  std::string error;
  if (!InitBridge(&error)) return std::fprintf(stderr, "bench_bridge: %s\n", error.c_str()), 1;
  if (args.command == "latency") return Latency(args);
  if (args.command == "flow") {
    FlowOptions flow;
    flow.clip = args.clip;
    flow.seconds = args.seconds;
    flow.share = args.share;
    flow.connections = args.connections;
    flow.receiveBuffer = args.receiveBuffer;
    flow.relayQueue = args.relayQueue;
    // ParseArgs has let through only the two known values, so anything else here means shared.
    flow.independentPaths = args.paths == "independent";
    flow.outDir = args.out;
    return Flow(flow);
  }
  if (args.command == "scale") return Scale(args);
  if (args.command == "soak") return Soak(args);
  if (args.command == "chaos") {
    ChaosOptions chaos;
    chaos.clip = args.clip;
    chaos.seconds = args.seconds;
    chaos.endpoints = args.endpoints;
    chaos.seed = args.seed;
    // Set only when given, so that the default in ChaosOptions stands; Flow is handed the empty
    // string as it is.
    if (!args.out.empty()) chaos.outDir = args.out;
    return Chaos(chaos);
  }
  // ParseArgs takes any word as the command, so a misspelled one gets this far, after the bridge
  // has been set up.
  std::fprintf(stderr, "bench_bridge: unknown command %s\n", args.command.c_str());
  return 2;
}
