/*
 * Compares the library with a drop-oldest relay on the same camera frames when the reader is
 * slower than the clip. Flow starts two sinks with limited read rates, connects the relay to one
 * and a client to the other, and hangs a probe on the camera that records every hand-out and feeds
 * the relay. After the run Judge matches each sink's arrivals with the probe's frames by frame
 * number, giving ages, losses and decodability, and ffmpeg gives a second opinion on the files if
 * an output directory was set. The results go out as a two-column report and a table row for
 * scripts.
 */
#include "FlowBench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "BridgeHarness.h"
#include "camera/CCam.h"

namespace bench {
namespace {

uint64_t FileBytes(const std::string& path) {
  // Opened at its end, so the position is the size. A file that cannot be opened counts as 0
  // bytes.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<uint64_t>(f.tellg()) : 0;
}

// The arrays are indexed by bit type: 0 key, 1 reference, 2 non-reference.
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
  // Points into arrivals, which stays unchanged here. emplace keeps the first entry, so a frame
  // that came twice is aged by its first arrival in the list.
  std::map<uint32_t, const Arrival*> got;
  for (const Arrival& a : arrivals)
    if (!a.bStub) got.emplace(a.dwFrameSeq, &a);
    else ++f.stubs;
  // A frame above the newest one of some connection may still be on its
  // way there: only older frames count as skipped.
  std::map<uint32_t, uint32_t> newestOf;
  for (const Arrival& a : arrivals) newestOf[a.dwConnection] = std::max(newestOf[a.dwConnection], a.dwFrameSeq);
  uint32_t newest = got.empty() ? 0 : got.rbegin()->first;
  // The lowest of the connections' newest frames is the limit. If one connection has reached frame
  // 120 and another 110, a missing 105 is skipped, while a missing 115 is only pending.
  for (const auto& c : newestOf) newest = std::min(newest, c.second);
  std::vector<double> ages, first, last;
  // One window for each begun 10 s: a run of 40.02 s gets five, the last of them nearly empty.
  std::vector<std::vector<double>> windows(static_cast<size_t>((end - start) / 10000000 + 1));
  // False until the first key frame, so frames of a GOP whose start was not seen do not count as
  // decodable.
  bool chainIntact = false;
  for (const auto& entry : handed) {
    const uint32_t seq = entry.first;
    const Handed& h = entry.second;
    const int type = std::min<int>(h.byBitType, 2);
    auto it = got.find(seq);
    const bool delivered = it != got.end();
    // The map runs in frame order, so this follows the GOP. A key frame sets the state afresh, a
    // lost reference frame breaks it until the next key frame, and a non-reference frame leaves it
    // alone because nothing depends on it.
    if (type == 0) chainIntact = delivered;
    else if (type == 1) chainIntact = chainIntact && delivered;
    if (!delivered) {
      if (seq > newest) ++f.pending;
      else ++f.skipped[type];
      continue;
    }
    ++f.delivered[type];
    // Delivered frames above the limit are left out of the share, since a reference they need may
    // still be on its way.
    if (seq <= newest) {
      ++f.judged;
      if (chainIntact) ++f.decodable;
    }
    const double age = static_cast<double>(it->second->nMicros - h.nMicros) / 1000.0;
    ages.push_back(age);
    // In a run shorter than 20 s the first and last 10 s overlap, and a frame can count in both.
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
  // A window in which nothing arrived shows 0, which is an absence of frames and not a low age.
  for (const auto& w : windows) f.ageBy10s.push_back(Quantile(w, 0.5));
  return f;
}

const double kNone = std::nan("");  // a figure the side does not have

// The library's capacity estimate over its video links.
double VideoCapacity(const ZemrixStats& stats) {
  double sum = 0;
  for (uint32_t i = 0; i < stats.dwLinkCount; ++i)
    if (stats.links[i].nMediaType == 1) sum += stats.links[i].nCapacity;
  return sum;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The format must take exactly one double and be 12 wide to stay in line with the dash printed for
// a figure that is not a number.
void Row(const char* name, double library, double relay, const char* format) {
  std::printf("  %-40s", name);
  for (double v : {library, relay}) {
    std::printf(" ");
    if (std::isnan(v)) std::printf("%12s", "-");
    else std::printf(format, v);
  }
  std::printf("\n");
}

// The run's figures count what arrived while it ran.
std::vector<Arrival> ArrivedBy(const CBenchSink& sink, int64_t end) {
  // Frames that drain during the teardown are cut off here, as they would raise both the delivery
  // counts and the ages. The video files still contain them, so ffmpeg judges more than these
  // figures do.
  std::vector<Arrival> arrivals = sink.Arrivals();
  arrivals.erase(std::remove_if(arrivals.begin(), arrivals.end(), [end](const Arrival& a) { return a.nMicros > end; }),
                 arrivals.end());
  return arrivals;
}

double DecodeShare(const FlowFigures& f) { return f.judged ? 100.0 * f.decodable / f.judged : 0; }

}  // namespace

// flow: the library and the drop-oldest relay, side by side, on one camera,
// each read at `share` of the clip's bit rate through a small receive buffer.
int Flow(const FlowOptions& a) {
  // 250 frames at 25 a second make a tenth of the file per second: a clip of 5,000,000 bytes runs
  // at 500,000 B/s, and a share of 0.8 then gives a reader of 400,000 B/s.
  const uint64_t clipRate = FileBytes(a.clip) * 25 / 250;  // the clips are 10 s at 25 frames/s
  const uint64_t rate = static_cast<uint64_t>(static_cast<double>(clipRate) * a.share);
  AddDvr(DvrAddress(0), a.clip, 1);
  SinkOptions libraryOptions, relayOptions;
  relayOptions.qwReadRate = rate;
  relayOptions.nReceiveBuffer = a.receiveBuffer;
  libraryOptions = relayOptions;
  if (a.independentPaths) {
    // The same total split evenly: 400,000 B/s over four connections is 100,000 each, so both
    // sides still have equal capacity. The number of connections must not be 0.
    libraryOptions.qwReadRate = rate / static_cast<uint64_t>(a.connections);
    libraryOptions.bRatePerConnection = true;
  }
  std::string libraryFile, relayFile;
  if (!a.outDir.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(a.outDir, ignored);
    libraryOptions.strVideoFile = libraryFile = a.outDir + "/library.h264";
    relayOptions.strVideoFile = relayFile = a.outDir + "/relay.h264";
  }
  CBenchSink librarySink, relaySink;
  std::string error;
  if (!librarySink.Start(libraryOptions, &error) || !relaySink.Start(relayOptions, &error))
    return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  CDropOldestRelay relay(a.relayQueue);
  // Connected before the probe exists, so the relay is ready for the first packet.
  if (!relay.Start(relaySink.Port(), &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  CErrorLog errors;
  CZemrix* client = OpenEndpoint(&errors, DvrAddress(0), 0, "127.0.0.1", librarySink.Port(), a.connections);
  if (client == nullptr) return std::fprintf(stderr, "cannot open the endpoint\n"), 1;
  CFrameProbe probe;
  // Set before the probe is attached, because packets may arrive from then on and OnPacket reads
  // the pointer without a lock.
  probe.SetRelay(&relay);
  CCam* camera = AttachProbe(DvrAddress(0), &probe);
  const auto begin = std::chrono::steady_clock::now();
  const int64_t start = NowMicros();
  // Streaming starts after the probe is attached, which makes the probe the first receiver and its
  // stamps earlier than the endpoint's.
  client->StartStreaming();
  // Over the last half of the run: the capacity estimate once a second, and
  // the bytes each reader took.
  const int half = a.seconds / 2;
  // Starts at the beginning of the run for the case of a one-second run: half is then 0, the loop
  // never meets it, and the rates cover the whole run.
  int64_t halfAt = start;
  uint64_t libraryHalf = 0, relayHalf = 0;
  std::vector<double> capacity;
  ZemrixStats stats = Stats(client);
  for (int s = 1; s <= a.seconds; ++s) {
    // Waits for fixed points in time, so the time spent reading the statistics does not add up
    // over the run.
    std::this_thread::sleep_until(begin + std::chrono::seconds(s));
    if (s == half) {
      halfAt = NowMicros();
      libraryHalf = librarySink.Bytes();
      relayHalf = relaySink.Bytes();
    } else if (s > half) {
      // In a 60 s run the bytes are noted at 30 s and the capacity is sampled at 31 to 60 s. The
      // last sample is kept for the link figures below, because the client is gone by the time
      // they are printed.
      stats = Stats(client);
      capacity.push_back(VideoCapacity(stats));
    }
  }
  const int64_t end = NowMicros();
  const double lastHalf = static_cast<double>(end - halfAt) / 1e6;
  const double libraryTook = static_cast<double>(librarySink.Bytes() - libraryHalf) / lastHalf;
  const double relayTook = static_cast<double>(relaySink.Bytes() - relayHalf) / lastHalf;
  // The probe goes first, so nothing is pushed to the relay while it stops. The client is released
  // before the wait, since its camera only stops once the receivers have left.
  DetachProbe(camera, &probe);
  client->StopStreaming();
  relay.Stop();
  ReleaseZemrix(client);
  AwaitCamerasStopped({DvrAddress(0)});
  // Everything the library sent reaches its file, at the reader's pace: how
  // the link ends is part of the decoder's judgement. The relay's backlog
  // would take minutes; cut between records, its file still ends whole.
  librarySink.AwaitAllClosed(std::chrono::seconds(60));
  librarySink.Stop();
  relaySink.Stop();

  const auto handed = probe.Frames();
  // Both sides are judged against the same hand-outs and the same span, so the columns can be
  // compared directly.
  const FlowFigures lib = Judge(handed, ArrivedBy(librarySink, end), start, end);
  const FlowFigures base = Judge(handed, ArrivedBy(relaySink, end), start, end);
  const DecodeCheck libraryDecode = Decode(libraryFile);
  const DecodeCheck relayDecode = Decode(relayFile);
  // Summed over all links by bit type for the table row; the lines per link below show the same
  // counts apart.
  uint32_t thinned[3] = {0, 0, 0};
  for (uint32_t i = 0; i < stats.dwLinkCount; ++i)
    for (int t = 0; t < 3; ++t) thinned[t] += stats.links[i].dwThinned[t];
  const char* paths = a.independentPaths ? "independent" : "shared";
  std::printf("flow: %d s, reader at %.0f%% of the clip's %llu B/s (%llu B/s), %d KiB receive buffer; "
              "library on %d connections, %s (%llu B/s per connection), relay queue %zu packets\n",
              a.seconds, a.share * 100, static_cast<unsigned long long>(clipRate),
              static_cast<unsigned long long>(rate), a.receiveBuffer / 1024, a.connections,
              a.independentPaths ? "independent paths" : "one shared bottleneck",
              static_cast<unsigned long long>(a.independentPaths ? libraryOptions.qwReadRate : rate), a.relayQueue);
  std::printf("  %-40s %12s %12s\n", "", "library", "drop-oldest");
  const double frames = static_cast<double>(handed.size());
  Row("frames handed out by the camera", frames, frames, "%12.0f");
  Row("delivered key frames", lib.delivered[0], base.delivered[0], "%12.0f");
  Row("delivered reference frames", lib.delivered[1], base.delivered[1], "%12.0f");
  Row("delivered non-reference frames", lib.delivered[2], base.delivered[2], "%12.0f");
  Row("stubs", lib.stubs, base.stubs, "%12.0f");
  Row("skipped key frames", lib.skipped[0], base.skipped[0], "%12.0f");
  Row("skipped reference frames", lib.skipped[1], base.skipped[1], "%12.0f");
  Row("skipped non-reference frames", lib.skipped[2], base.skipped[2], "%12.0f");
  Row("not delivered yet (still on the way)", lib.pending, base.pending, "%12.0f");
  Row("delivered frames that decode (%)", DecodeShare(lib), DecodeShare(base), "%12.1f");
  Row("ffmpeg error lines (--out)", libraryDecode.errors, relayDecode.errors, "%12.0f");
  Row("ffmpeg: reference frames missing (--out)", libraryDecode.gaps, relayDecode.gaps, "%12.0f");
  Row("frame age p50 (ms)", lib.ageP50, base.ageP50, "%12.0f");
  Row("frame age p99 (ms)", lib.ageP99, base.ageP99, "%12.0f");
  Row("frame age max (ms)", lib.ageMax, base.ageMax, "%12.0f");
  Row("frame age p50, first 10 s (ms)", lib.ageFirst10, base.ageFirst10, "%12.0f");
  Row("frame age p50, last 10 s (ms)", lib.ageLast10, base.ageLast10, "%12.0f");
  // Both sides have the same number of windows, as it depends only on the start and end they
  // share.
  for (size_t w = 0; w < lib.ageBy10s.size() && w < base.ageBy10s.size(); ++w) {
    char name[48];
    std::snprintf(name, sizeof name, "frame age p50, %zu-%zu s (ms)", w * 10, w * 10 + 10);
    Row(name, lib.ageBy10s[w], base.ageBy10s[w], "%12.0f");
  }
  // The relay makes no estimate, so its column shows a dash.
  Row("capacity estimate, last half mean (B/s)", Mean(capacity), kNone, "%12.0f");
  Row("reader took, last half (B/s)", libraryTook, relayTook, "%12.0f");
  for (uint32_t i = 0; i < stats.dwLinkCount; ++i) {
    const ZemrixLinkStats& l = stats.links[i];
    std::printf("  library link: thinned %u trimmed, %u stubbed, %u reference dropped; %u stubs sent; "
                "capacity %d B/s, buffered %d B at the end\n",
                l.dwThinned[0], l.dwThinned[1], l.dwThinned[2], l.dwStubsSent, l.nCapacity, l.nBufferedBytes);
  }
  std::printf("  relay dropped (queue full): %llu key, %llu reference, %llu non-reference\n",
              static_cast<unsigned long long>(relay.Dropped(0)), static_cast<unsigned long long>(relay.Dropped(1)),
              static_cast<unsigned long long>(relay.Dropped(2)));
  if (!a.outDir.empty()) std::printf("  video received: %s, %s\n", libraryFile.c_str(), relayFile.c_str());
  for (const auto& code : errors.Codes())
    std::printf("  library error %d: %llu times\n", code.first, static_cast<unsigned long long>(code.second));
  // One line for scripts/bench-flow's table.
  auto decodeText = [](const DecodeCheck& d) {
    // Not a number must be caught before the casts below, as converting it to int is undefined.
    if (std::isnan(d.errors)) return std::string("-");
    return std::to_string(static_cast<int>(d.errors)) + " / " + std::to_string(static_cast<int>(d.gaps));
  };
  std::printf("table-header: | connections | reader | paths | frame age p50 / p99 / max (ms) "
              "| p50 first / last 10 s (ms) | decodable (rule) | ffmpeg errors / missing references "
              "| capacity / reader took, last half (B/s) | trimmed / stubbed / dropped | relay age p50 / p99 (ms) "
              "| relay ffmpeg errors / missing references |\n");
  // The columns follow the header line above in order and number, so a change to one needs the
  // same change in the other.
  std::printf("table: | %d | %.0f%% | %s | %.0f / %.0f / %.0f | %.0f / %.0f | %.1f%% | %s | %.0f / %.0f "
              "| %u / %u / %u | %.0f / %.0f | %s |\n",
              a.connections, a.share * 100, paths, lib.ageP50, lib.ageP99, lib.ageMax, lib.ageFirst10, lib.ageLast10,
              DecodeShare(lib), decodeText(libraryDecode).c_str(), Mean(capacity), libraryTook, thinned[0],
              thinned[1], thinned[2], base.ageP50, base.ageP99, decodeText(relayDecode).c_str());
  // The figures do not affect the result: 1 is returned only when a sink, the relay or the
  // endpoint could not be set up.
  return 0;
}

}  // namespace bench
