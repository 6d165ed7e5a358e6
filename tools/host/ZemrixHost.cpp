// zemrix-host: bridges one camera into a conference, as a host of the
// library would. Uses the public header and the shared library only.
//
//   zemrix-host --device hkdvr --address 127.0.0.1 --port 8000 --user admin
//               --password-env CAM_PASSWORD --channel 1 --id 00000001-00000002
//               --server 127.0.0.1:9000 --video-connections 2 --duration 10
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ErrorReport.h"
#include "FacadeFigures.h"
#include "HostOptions.h"
#include "RecoveryWatch.h"
#include "SimDescription.h"
#include "frame/Zemrix.h"
#include "frame/ZemrixStats.h"
#include "platform/SecretWipe.h"

namespace {

std::atomic<bool> g_bInterrupted{false};

void OnSignal(int) { g_bInterrupted = true; }

// Prints every error the library reports and remembers the first it cannot
// recover from by itself.
class HostErrors final : public IErrorCallback {
 public:
  explicit HostErrors(const char* deviceType) : m_pDeviceType(deviceType) {}

  int OnError(CZemrix*, int code) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::printf("error %d: %s\n", code, ZemrixDeviceErrorText(m_pDeviceType, code));
    std::fflush(stdout);
    if (m_nFatal == 0 && IsFatalError(code)) m_nFatal = code;
    return 1;
  }
  int Fatal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFatal;
  }

 private:
  const char* const m_pDeviceType;
  std::mutex m_mutex;
  int m_nFatal = 0;
};

// One line of the first video link's figures for plotting.
void WriteCsv(std::FILE* csv, int second, const ZemrixStats& stats) {
  if (csv == nullptr) return;
  ZemrixLinkStats video{};
  for (uint32_t i = 0; i < stats.dwLinkCount; ++i)
    if (stats.links[i].nMediaType == 1) {
      video = stats.links[i];
      break;
    }
  std::fprintf(csv, "%d,%llu,%llu,%u,%d,%d,%u,%u,%u,%u\n", second,
               static_cast<unsigned long long>(stats.qwFrames[0] + stats.qwFrames[1] + stats.qwFrames[2]),
               static_cast<unsigned long long>(video.qwBytesSent), video.dwConnections, video.nCapacity,
               video.nBufferedBytes, video.dwThinned[0], video.dwThinned[1], video.dwThinned[2], video.dwStubsSent);
  std::fflush(csv);
}

SimDevice SimulatedDevice(const HostOptions& o) {
  return {o.device, o.address, o.port, o.user, o.password, o.channel, o.simMedia, o.simWidth, o.simHeight, o.simFrameRate};
}

void PrintProgress(CZemrix* client, int second, uint64_t* lastBytes, std::FILE* csv, RecoveryWatch& watch) {
  ZemrixStats stats;
  if (!ReadStats(client, &stats)) return;
  for (const std::string& line : watch.Update(stats)) std::printf("%s\n", line.c_str());
  WriteCsv(csv, second, stats);
  uint64_t frames = stats.qwFrames[0] + stats.qwFrames[1] + stats.qwFrames[2];
  uint64_t bytes = stats.qwFrameBytes[0] + stats.qwFrameBytes[1] + stats.qwFrameBytes[2];
  std::printf("%3d s: %llu frames (%llu key), %.2f Mbit/s", second, static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(stats.qwFrames[0]), static_cast<double>(bytes - *lastBytes) * 8e-6);
  *lastBytes = bytes;
  for (uint32_t i = 0; i < stats.dwLinkCount && i < ZEMRIX_STATS_MAX_LINKS; ++i) {
    const ZemrixLinkStats& link = stats.links[i];
    std::printf(" | %s %08x-%08x/%u: %u up, capacity %d B/s, buffered %d B, thinned %u/%u/%u, stubs %u",
                link.nMediaType == 1 ? "video" : "audio", link.dwSourceHigh, link.dwSourceLow, link.dwLinkNumber,
                link.dwConnections, link.nCapacity, link.nBufferedBytes, link.dwThinned[0], link.dwThinned[1],
                link.dwThinned[2], link.dwStubsSent);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The first refusal of a command, or 0.
int RunPtz(CZemrix* client, const HostOptions& options) {
  int refused = 0;
  for (int command : options.ptz) {
    int start = client->ControlCamera(command, 0);
    int stop = client->ControlCamera(command, 1);
    std::printf("ptz %d: start %d, stop %d%s%s\n", command, start, stop, start < 0 ? ": " : "",
                start < 0 ? ZemrixDeviceErrorText(options.device.c_str(), start) : "");
    if (refused == 0) refused = start < 0 ? start : stop < 0 ? stop : 0;
  }
  return refused;
}

// Frames sent before a video connection is up find no capacity and are
// thinned, so streaming starts once the links are up, or an error came, or
// a few seconds have passed.
void WaitForVideoLinks(CZemrix* client, const HostOptions& options, HostErrors& errors) {
  if (options.videoConnections == 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (VideoConnectionsUp(client) < static_cast<uint32_t>(options.videoConnections)) {
    if (g_bInterrupted || errors.Fatal() != 0) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::printf("video links not up after 5 s; streaming anyway\n");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Links, streaming and the progress loop until the duration is over, Ctrl-C,
// or a fault the library cannot recover from; the facade is open and
// registered. The first refused request, or 0.
int Bridge(CZemrix* client, const HostOptions& options, HostErrors& errors, std::FILE* csv, RecoveryWatch& watch) {
  int refused = 0;
  auto check = [&refused](const char* what, int result) {
    if (result == 0) return;
    std::printf("%s: %d: %s\n", what, result, ZemrixErrorText(result));
    if (refused == 0) refused = result;
  };
  const std::string& videoSource = options.sourceId.empty() ? options.id : options.sourceId;
  for (int i = 0; i < options.videoConnections; ++i) {
    check("CreateLink (video)", client->CreateLink(1, videoSource.c_str(), options.linkNumber));
  }
  for (int slot = 0; slot < options.audioLinks; ++slot) {
    check("CreateLink (audio)", client->CreateLink(0, AudioPeerId(slot).c_str(), options.linkNumber));
  }
  if (refused == 0) WaitForVideoLinks(client, options, errors);
  check("StartStreaming", client->StartStreaming());
  if (csv) std::fprintf(csv, "second,frames,bytes_sent,connections,capacity,buffered,trimmed,stubbed,dropped,stubs\n");
  uint64_t lastBytes = 0;
  for (int second = 1; !g_bInterrupted && (options.durationSeconds == 0 || second <= options.durationSeconds);
       ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    PrintProgress(client, second, &lastBytes, csv, watch);
    if (errors.Fatal() != 0) {
      std::printf("stopping: error %d is not recovered from by itself\n", errors.Fatal());
      break;
    }
    // The camera's channel plays by now: it takes commands only then.
    if (second == 1) {
      int ptz = RunPtz(client, options);
      if (refused == 0) refused = ptz;
    }
  }
  client->StopStreaming();
  return refused;
}

// The figures' file, opened before anything starts so that a path that
// cannot be written ends the run at once; null when none is wanted.
bool OpenCsv(const std::string& path, std::FILE** csv) {
  *csv = nullptr;
  if (path.empty()) return true;
  *csv = std::fopen(path.c_str(), "w");
  if (*csv != nullptr) return true;
  std::fprintf(stderr, "zemrix-host: --stats-csv: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  const CliOutcome outcome = ParseHostOptions(argc, argv, &options);
  if (!outcome.run) return ExitWith(outcome);
  // From here on Ctrl-C ends the run through the end of main, which removes
  // the simulated device's description.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::string problem;
  std::unique_ptr<zemrix::PrivateDirectory> description;
  if (!options.simMedia.empty() && !(description = DescribeSimulatedDevices({SimulatedDevice(options)}, &problem))) {
    std::fprintf(stderr, "zemrix-host: --sim-media: %s\n", problem.c_str());
    return 2;
  }
  std::FILE* csv = nullptr;
  if (!OpenCsv(options.statsCsv, &csv)) return 2;
  if (!InitZemrixSystem()) {
    std::fprintf(stderr, "zemrix-host: the library did not start\n");
    return 1;
  }
  HostErrors errors(options.device.c_str());
  CZemrix* client = CreateZemrix(&errors);
  if (client == nullptr) {
    std::fprintf(stderr, "zemrix-host: out of memory\n");
    return 1;
  }
  int result = client->OpenCamera(options.device.c_str(), options.address.c_str(), options.port,
                                  options.user.c_str(), options.password.c_str(), options.channel);
  zemrix::SecretWipe(options.password);
  if (result != 0) {
    std::fprintf(stderr, "zemrix-host: cannot open the camera: %d: %s\n", result,
                 ExplainError(options, result).c_str());
    ReleaseZemrix(client);
    return 1;
  }
  client->Register(options.room.c_str(), options.id.c_str(), options.serverHost.c_str(), options.serverPort);
  RecoveryWatch watch;
  int refused = Bridge(client, options, errors, csv, watch);
  if (csv) std::fclose(csv);
  ReleaseZemrix(client);
  int first = refused != 0 ? refused : errors.Fatal();
  if (first != 0) {
    std::fprintf(stderr, "zemrix-host: ended after error %d: %s\n", first, ExplainError(options, first).c_str());
    return 1;
  }
  // Faults the library recovers from end the run well once they are over.
  const std::string unrecovered = watch.Unrecovered();
  if (!unrecovered.empty()) {
    std::fprintf(stderr, "zemrix-host: ended before %s came back\n", unrecovered.c_str());
    return 1;
  }
  return 0;
}
