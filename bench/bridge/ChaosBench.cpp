/*
 * Puts random faults on several independent endpoints and judges how each recovers and whether the
 * peers received whole video. Chaos drives every Endpoint from one polling loop as a small state
 * machine: Begin and End switch a fault on and off, and the sink's latest video time tells when
 * frames flow again. The loop only records when each fault began and ended. Once the sinks have
 * stopped, Check examines each peer's arrivals for repeats and disorder, and the recovery times
 * are worked out by searching the sorted arrival times. The return value is 0 only for a clean
 * run.
 */
#include "ChaosBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "BridgeHarness.h"
#include "dvr/DvrSim.h"

namespace bench {
namespace {

// The order is shared by kKindNames, kDuration and kReplyFaults, which are indexed by it, and
// kKinds is their length and the bound of the random choice. A new kind needs an entry in each
// table and, unless it is a reply fault, a case in both Begin and End.
enum Kind { kRestart, kFreeze, kSilent, kShort, kTrickled, kMismatched, kCameraDrop, kKinds };
const char* const kKindNames[kKinds] = {"server restart", "peer freeze",      "silent reply", "short reply",
                                        "trickled reply", "mismatched reply", "camera drop"};

struct Span {
  double min, max;  // seconds
};
// How long each kind lasts: a reply fault long enough for two or three
// attempts against the library's 5 s deadlines.
const Span kDuration[kKinds] = {{1, 5}, {5, 20}, {6, 15}, {6, 15}, {6, 15}, {6, 15}, {3, 10}};
const Span kQuietSpan = {3, 10};        // from a recovery to the endpoint's next fault
constexpr double kRecoveryBound = 30;  // s after a fault's end without a frame: not recovered
// An endpoint that did not recover is released and, once its camera has
// stopped (eight seconds after its last receiver left), opened again.
constexpr double kCameraStopSeconds = 10;
constexpr uint32_t kDvrUnreachable = 7;  // the SDK's "nothing answers at the address"

int64_t Micros(double seconds) { return static_cast<int64_t>(seconds * 1e6); }

struct Fault {
  Kind kind = kRestart;
  int endpoint = 0;
  int64_t begin = 0, end = 0;  // steady clock, µs
};

// One camera, one facade with one video connection, one peer. Its faults
// come from a generator of its own, so a seed gives every endpoint the same
// faults in the same order whatever the timing.
struct Endpoint {
  // The usual round is kQuiet, kFaulty, kRecovering and back to kQuiet. Without a frame inside the
  // recovery bound it goes from kRecovering through kReopening to kQuiet instead.
  enum class State { kQuiet, kFaulty, kRecovering, kReopening };
  int n = 0;
  std::string dvr;
  std::unique_ptr<CBenchSink> sink = std::make_unique<CBenchSink>();
  CZemrix* client = nullptr;
  std::mt19937 random;
  State state = State::kQuiet;
  // In kReopening it is the time to open again. kRecovering does not use it and counts from
  // fault.end.
  int64_t until = 0;  // end of the quiet or of the fault
  Fault fault;
  // The sink's first connection of each opening after the first: frame
  // numbers start again with a new camera.
  std::vector<uint32_t> reopenedAt;
  std::vector<int64_t> reopenTimes;  // steady clock, µs

  // Each draw advances the endpoint's generator, so adding, removing or reordering draws changes
  // the faults that a seed gives.
  double Draw(const Span& span) { return std::uniform_real_distribution<double>(span.min, span.max)(random); }
};

// The DVR goes away (its logins and plays end, new ones fail; the library
// sees the stream fall silent) or comes back, streaming the clip again.
void SetCameraDown(const std::string& address, const std::string& clip, bool down) {
  dvrsim::DvrSetup dvr = DvrSetupFor(address, clip, 1);
  if (down) {
    dvr.dwLoginError = kDvrUnreachable;
    dvr.Channel(1).bFailRealPlay = true;
  }
  dvrsim::AddDvr(dvr);
}

// Indexed by Kind. The kNone entries belong to kinds that Begin handles in cases of their own.
const ReplyFault kReplyFaults[kKinds] = {ReplyFault::kNone,    ReplyFault::kNone,       ReplyFault::kSilent,
                                         ReplyFault::kShort,   ReplyFault::kTrickled,   ReplyFault::kMismatched,
                                         ReplyFault::kNone};

void Begin(Endpoint& e, Kind kind, const std::string& clip) {
  switch (kind) {
    case kRestart:
      return e.sink->CloseListener();
    case kFreeze:
      return e.sink->SetPaused(true);
    case kCameraDrop:
      return SetCameraDown(e.dvr, clip, true);
    default:
      // The live connection goes; the library's next attempts meet the fault.
      e.sink->SetReplyFault(kReplyFaults[kind]);
      // Reset after the fault is set; the other way round, a quick new attempt could still get a
      // good reply.
      return e.sink->ResetOne(0);
  }
}

// Undoes what Begin did for the same kind. Only reopening the listener can fail here, and Chaos
// then gives up the run, since the endpoint's peer could no longer be reached.
bool End(Endpoint& e, Kind kind, const std::string& clip) {
  std::string error;
  switch (kind) {
    case kRestart:
      if (!e.sink->ReopenListener(&error)) return std::fprintf(stderr, "endpoint %d: %s\n", e.n, error.c_str()), false;
      return true;
    case kFreeze:
      e.sink->SetPaused(false);
      return true;
    case kCameraDrop:
      SetCameraDown(e.dvr, clip, false);
      return true;
    default:
      e.sink->SetReplyFault(ReplyFault::kNone);
      return true;
  }
}

// What one peer received: frames twice, frames below a frame already
// received, and the arrival times of its video.
struct Received {
  uint64_t frames = 0, stubs = 0, twice = 0, outOfOrder = 0;
  std::vector<int64_t> times;  // sorted
  std::vector<std::string> notes;  // the first few faults, for the report
};

// Goes through one peer's arrivals in the order given. For frames 5, 6, 8, 7, 8 the 7 is out of
// order, being new but below 8, and the second 8 counts as twice. A repeated frame is not counted
// as out of order as well.
Received Check(int endpoint, const std::vector<Arrival>& arrivals, const std::vector<uint32_t>& reopenedAt) {
  Received r;
  std::set<uint32_t> seen;
  uint32_t highest = 0;
  bool any = false;
  auto reopening = reopenedAt.begin();
  for (const Arrival& a : arrivals) {
    // Taken before the stub test, so a stub's arrival counts as flow when Chaos looks for gaps and
    // recoveries, though its frame number is not checked.
    r.times.push_back(a.nMicros);
    // A reopened endpoint numbers its frames anew, so the history is forgotten at the first
    // arrival on the noted connection or a later one. With reopenedAt {4}, connections 1 to 3 are
    // judged together and 4 begins afresh.
    if (reopening != reopenedAt.end() && a.dwConnection >= *reopening) {
      ++reopening;
      seen.clear();
      any = false;
    }
    if (a.bStub) {
      ++r.stubs;
      continue;
    }
    ++r.frames;
    char note[160];
    if (!seen.insert(a.dwFrameSeq).second) {
      ++r.twice;
      std::snprintf(note, sizeof note, "endpoint %d: frame %u twice (connection %u, packet %u)", endpoint,
                    a.dwFrameSeq, a.dwConnection, a.wSeq);
      // Five notes per endpoint at most, to keep the report short; the counters go on.
      if (r.notes.size() < 5) r.notes.push_back(note);
    } else if (any && a.dwFrameSeq < highest) {
      ++r.outOfOrder;
      std::snprintf(note, sizeof note, "endpoint %d: frame %u after frame %u (connection %u)", endpoint,
                    a.dwFrameSeq, highest, a.dwConnection);
      if (r.notes.size() < 5) r.notes.push_back(note);
    }
    // The first frame of an opening sets the mark outright, as the old one may be far higher.
    highest = any ? std::max(highest, a.dwFrameSeq) : a.dwFrameSeq;
    any = true;
  }
  // Chaos searches these times by bisection, which needs them sorted.
  std::sort(r.times.begin(), r.times.end());
  return r;
}

// recoveryMs holds recovered faults only, so the quantiles say nothing of the others; compare
// count with recovered for those. A row without any recovery prints 0 ms.
struct KindFigures {
  uint64_t count = 0, recovered = 0, stoppedFlow = 0;
  std::vector<double> recoveryMs;
};

void PrintRow(const char* name, const KindFigures& k) {
  std::printf("  %-18s %6llu %10llu %10llu %12.0f %12.0f %12.0f\n", name, static_cast<unsigned long long>(k.count),
              static_cast<unsigned long long>(k.recovered), static_cast<unsigned long long>(k.stoppedFlow),
              Quantile(k.recoveryMs, 0.5), Quantile(k.recoveryMs, 0.99), Quantile(k.recoveryMs, 1.0));
}

}  // namespace

// chaos: faults at random on every endpoint, one at a time each, until the
// run's time is over; then every fault is given time to recover.
int Chaos(const ChaosOptions& a) {
  std::error_code ignored;
  std::filesystem::create_directories(a.outDir, ignored);
  CErrorLog errors(false);
  std::vector<Endpoint> endpoints(static_cast<size_t>(a.endpoints));
  const int64_t start = NowMicros();
  for (int i = 0; i < a.endpoints; ++i) {
    Endpoint& e = endpoints[static_cast<size_t>(i)];
    e.n = i;
    e.dvr = DvrAddress(i);
    // Seeded with the run's seed and the endpoint's index, so raising the number of endpoints
    // leaves the generators of the existing ones as they were.
    std::seed_seq seed{a.seed, static_cast<uint32_t>(i)};
    e.random.seed(seed);
    // The DVR must exist before OpenEndpoint logs in to it, and the sink must be listening before
    // its port can be given to the client.
    AddDvr(e.dvr, a.clip, 1);
    SinkOptions options;
    options.strVideoFile = a.outDir + "/endpoint-" + std::to_string(i) + ".h264";
    options.bArrivalOrder = true;
    std::string error;
    if (!e.sink->Start(options, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    e.client = OpenEndpoint(&errors, e.dvr, i, "127.0.0.1", e.sink->Port(), 1);
    if (e.client == nullptr) return std::fprintf(stderr, "cannot open endpoint %d\n", i), 1;
    e.client->StartStreaming();
    // Each endpoint draws its own first quiet, which spreads the first faults out.
    e.until = start + Micros(e.Draw(kQuietSpan));
  }
  std::printf("chaos: %d endpoints (a camera, one video connection and a peer each), %d s, seed %u\n", a.endpoints,
              a.seconds, a.seed);
  std::fflush(stdout);
  std::vector<Fault> faults;
  uint64_t reopened = 0;
  const int64_t stopFaults = start + Micros(a.seconds);
  int nextReport = 60;
  for (;;) {
    // The polling step bounds how late a fault begins or ends. Recovery times are not rounded by
    // it, as they come from the arrival stamps afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t now = NowMicros();
    // From here on no new fault begins, running ones are ended at once, and the loop goes on until
    // a pass finds every endpoint quiet.
    const bool over = now >= stopFaults;
    bool busy = false;
    for (Endpoint& e : endpoints) {
      switch (e.state) {
        case Endpoint::State::kQuiet:
          if (over || now < e.until) break;
          e.fault.kind = static_cast<Kind>(std::uniform_int_distribution<int>(0, kKinds - 1)(e.random));
          e.fault.endpoint = e.n;
          e.fault.begin = now;
          e.until = now + Micros(e.Draw(kDuration[e.fault.kind]));
          Begin(e, e.fault.kind, a.clip);
          e.state = Endpoint::State::kFaulty;
          break;
        case Endpoint::State::kFaulty:
          busy = true;
          if (!over && now < e.until) break;
          if (!End(e, e.fault.kind, a.clip)) return 1;
          // The clock is read again after End instead of using now, so the recovery time does not
          // include the time End itself took.
          e.fault.end = NowMicros();
          faults.push_back(e.fault);
          e.state = Endpoint::State::kRecovering;
          break;
        case Endpoint::State::kRecovering:
          busy = true;
          // Only video stamped after the fault's end counts; frames that got through during the
          // fault prove nothing about recovery.
          if (e.sink->LastVideoMicros() > e.fault.end) {
            e.state = Endpoint::State::kQuiet;
            e.until = now + Micros(e.Draw(kQuietSpan));
          } else if (now >= e.fault.end + Micros(kRecoveryBound)) {
            ReleaseZemrix(e.client);
            e.client = nullptr;
            ++reopened;
            e.state = Endpoint::State::kReopening;
            // The old camera gets time to stop, so that opening again does not find it still
            // running.
            e.until = now + Micros(kCameraStopSeconds);
          }
          break;
        case Endpoint::State::kReopening:
          busy = true;
          if (now < e.until) break;
          // Noted before the client opens: with 3 connections so far, the new client's first will
          // be number 4, and Check starts afresh there.
          e.reopenedAt.push_back(static_cast<uint32_t>(e.sink->Connections() + 1));
          e.reopenTimes.push_back(now);
          e.client = OpenEndpoint(&errors, e.dvr, e.n, "127.0.0.1", e.sink->Port(), 1);
          if (e.client == nullptr) return std::fprintf(stderr, "cannot open endpoint %d again\n", e.n), 1;
          e.client->StartStreaming();
          e.state = Endpoint::State::kQuiet;
          // A fixed quiet as long as the recovery bound, so that no new fault disturbs the time in
          // which the report below expects frames after the reopening.
          e.until = now + Micros(kRecoveryBound);
          break;
      }
    }
    if (over && !busy) break;
    if (now - start >= Micros(nextReport)) {
      const ProcessFigures f = ReadProcessFigures();
      std::printf("  %4d s: %zu faults, RSS %.1f MiB, %u threads\n", nextReport, faults.size(),
                  f.qwRssBytes / 1048576.0, f.dwThreads);
      std::fflush(stdout);
      nextReport += 60;
    }
  }
  // Time and memory are taken while the endpoints are still open, so the resident figure covers
  // the running state and not what is left after the release.
  const double wall = static_cast<double>(NowMicros() - start) / 1e6;
  const ProcessFigures figures = ReadProcessFigures();
  for (Endpoint& e : endpoints) ReleaseZemrix(e.client);
  std::vector<std::string> addresses;
  for (const Endpoint& e : endpoints) addresses.push_back(e.dvr);
  AwaitCamerasStopped(addresses);

  Received all;
  std::vector<Received> received;
  double decodeErrors = 0, decodeGaps = 0;
  std::vector<std::string> decodeNotes;
  for (Endpoint& e : endpoints) {
    e.sink->AwaitAllClosed(std::chrono::seconds(10));
    // The sink stops after its connections have closed or 10 s have passed, and its arrivals and
    // file are read only after that.
    e.sink->Stop();
    received.push_back(Check(e.n, e.sink->Arrivals(), e.reopenedAt));
    const Received& r = received.back();
    all.frames += r.frames;
    all.stubs += r.stubs;
    all.twice += r.twice;
    all.outOfOrder += r.outOfOrder;
    all.notes.insert(all.notes.end(), r.notes.begin(), r.notes.end());
    const std::string file = a.outDir + "/endpoint-" + std::to_string(e.n) + ".h264";
    const DecodeCheck d = Decode(file);
    decodeErrors += d.errors;
    decodeGaps += d.gaps;
    // Written as a negation for the case that ffmpeg did not run: not a number equals nothing, so
    // such a file gets a note too. The sums also become not a number, and the run is not reported
    // as whole.
    if (!(d.errors == 0 && d.gaps == 0)) {
      char note[256];
      std::snprintf(note, sizeof note, "%s: %.0f error lines, %.0f reference frames missing", file.c_str(), d.errors,
                    d.gaps);
      decodeNotes.push_back(note);
    }
  }

  KindFigures kinds[kKinds], total;
  std::vector<std::string> unrecovered;
  std::FILE* log = std::fopen((a.outDir + "/faults.txt").c_str(), "w");
  if (log) std::fprintf(log, "# kind endpoint begin_s end_s recovery_ms (-1: not recovered)\n");
  for (const Fault& f : faults) {
    // The received entries were added in endpoint order, so the endpoint's number is also its
    // index here.
    const std::vector<int64_t>& times = received[static_cast<size_t>(f.endpoint)].times;
    // The first arrival strictly after the fault's end. With an end at 12.0 s and the next arrival
    // at 17.4 s the recovery took 5400 ms; a gap above the bound is logged as -1.
    const auto next = std::upper_bound(times.begin(), times.end(), f.end);
    const bool recovered = next != times.end() && *next - f.end <= Micros(kRecoveryBound);
    // Equal positions mean that nothing arrived from half a second after the begin up to the end.
    // For a fault from 10 s to 15 s, arrivals at 10.2 s and 15.1 s still count as a stopped flow;
    // the half second allows for data already on its way.
    const bool stopped = std::lower_bound(times.begin(), times.end(), f.begin + Micros(0.5)) ==
                         std::lower_bound(times.begin(), times.end(), f.end);
    const double ms = recovered ? static_cast<double>(*next - f.end) / 1000.0 : -1;
    // Every fault is entered twice, under its own kind and in the total row.
    for (KindFigures* k : {&kinds[f.kind], &total}) {
      ++k->count;
      if (stopped) ++k->stoppedFlow;
      if (recovered) ++k->recovered, k->recoveryMs.push_back(ms);
    }
    const double beginS = static_cast<double>(f.begin - start) / 1e6, endS = static_cast<double>(f.end - start) / 1e6;
    // The log is optional: if it could not be opened, the figures are still worked out and
    // printed.
    if (log) std::fprintf(log, "%s %d %.3f %.3f %.0f\n", kKindNames[f.kind], f.endpoint, beginS, endS, ms);
    if (!recovered) {
      char note[160];
      std::snprintf(note, sizeof note, "%s on endpoint %d from %.1f s to %.1f s: no frame within %.0f s",
                    kKindNames[f.kind], f.endpoint, beginS, endS, kRecoveryBound);
      unrecovered.push_back(note);
    }
  }
  if (log) std::fclose(log);

  std::printf("chaos: %.0f s in all (faults for %d s, then recovery), %zu faults\n", wall, a.seconds, faults.size());
  std::printf("  %-18s %6s %10s %10s %12s %12s %12s\n", "fault", "count", "recovered", "flow cut", "recovery p50",
              "p99 ms", "max ms");
  for (int k = 0; k < kKinds; ++k) PrintRow(kKindNames[k], kinds[k]);
  PrintRow("all", total);
  for (const std::string& note : unrecovered) std::printf("  not recovered: %s\n", note.c_str());
  if (reopened != 0)
    std::printf("  endpoints released and opened again after a fault they did not recover from: %llu\n",
                static_cast<unsigned long long>(reopened));
  for (const Endpoint& e : endpoints)
    for (int64_t at : e.reopenTimes) {
      const std::vector<int64_t>& times = received[static_cast<size_t>(e.n)].times;
      // The same search as for faults, counted from the moment of reopening, since these endpoints
      // have no fault end to measure from.
      const auto next = std::upper_bound(times.begin(), times.end(), at);
      if (next == times.end() || *next - at > Micros(kRecoveryBound))
        std::printf("  opened again without frames within %.0f s: endpoint %d at %.1f s\n", kRecoveryBound, e.n,
                    static_cast<double>(at - start) / 1e6);
    }
  std::printf("  frames delivered %llu (and %llu stubs); delivered twice %llu, out of order %llu\n",
              static_cast<unsigned long long>(all.frames), static_cast<unsigned long long>(all.stubs),
              static_cast<unsigned long long>(all.twice), static_cast<unsigned long long>(all.outOfOrder));
  for (const std::string& note : all.notes) std::printf("    %s\n", note.c_str());
  std::printf("  decode (ffmpeg, %s/endpoint-N.h264): %.0f error lines, %.0f reference frames missing\n",
              a.outDir.c_str(), decodeErrors, decodeGaps);
  for (const std::string& note : decodeNotes) std::printf("    %s\n", note.c_str());
  std::printf("  peak memory (VmHWM) %.1f MiB; resident at the end %.1f MiB, %u threads\n",
              figures.qwPeakRssBytes / 1048576.0, figures.qwRssBytes / 1048576.0, figures.dwThreads);
  for (const auto& code : errors.Codes())
    std::printf("  library error %d: %llu times\n", code.first, static_cast<unsigned long long>(code.second));
  std::printf("  faults, one a line: %s/faults.txt\n", a.outDir.c_str());
  // Missing reference frames are printed but do not decide the result; repeats, disorder, decoder
  // errors and unrecovered faults do.
  const bool whole = unrecovered.empty() && all.twice == 0 && all.outOfOrder == 0 && decodeErrors == 0;
  std::printf("chaos: %s\n", whole ? "every fault recovered; every frame once, in order; no decode errors"
                                   : "FAULTS FOUND (see above)");
  return whole ? 0 : 1;
}

}  // namespace bench
