// zemrix-bridge: bridges every camera of a configuration file into the
// conference media server, one facade per camera, with a status page,
// figures and metrics over HTTP. SIGHUP reloads the file: only the cameras
// it adds, removes or changes are started, stopped or restarted.
//
//   zemrix-bridge check CONFIG
//   zemrix-bridge [--port-file FILE] CONFIG
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "Bridge.h"
#include "BridgeConfig.h"
#include "HttpApi.h"
#include "SimDescription.h"
#include "frame/Zemrix.h"

namespace {

const char kUsage[] =
    "usage: zemrix-bridge check CONFIG      validate CONFIG without connecting\n"
    "       zemrix-bridge [--port-file FILE] CONFIG\n"
    "Bridges the cameras of CONFIG until SIGINT or SIGTERM; SIGHUP reloads CONFIG.\n"
    "--port-file writes the HTTP port once it is bound.\n";

// Prints each mistake the loader collected on its own line, so callers only have to act on the
// result.
bool Load(const std::string& path, BridgeConfig* config) {
  std::vector<ConfigError> errors;
  if (LoadBridgeConfig(path, config, &errors)) return true;
  for (const ConfigError& e : errors) std::fprintf(stderr, "%s\n", e.ToString().c_str());
  return false;
}

// Identifies a simulated device by the values that select and open it, so that a reload can tell
// whether it was described at start. The key holds the password and must not be printed.
std::string SimKey(const CameraConfig& c) {
  return c.device + " " + c.address + ":" + std::to_string(c.port) + " " + std::to_string(c.channel) + " " +
         c.user + " " + c.password + " " + c.sim.clip;
}

// The stand-ins read their descriptions once, so the simulated devices are
// those of the configuration the bridge starts with. The descriptions hold
// passwords: they go with `descriptions` when the bridge ends.
bool DescribeSimulations(const BridgeConfig& config, std::set<std::string>* described,
                         std::unique_ptr<zemrix::PrivateDirectory>* descriptions) {
  std::vector<SimDevice> devices;
  for (const CameraConfig& c : config.cameras) {
    if (c.sim.clip.empty()) continue;
    devices.push_back({c.device, c.address, c.port, c.user, c.password, c.channel, c.sim.clip, c.sim.width,
                       c.sim.height, c.sim.frameRate});
    described->insert(SimKey(c));
  }
  std::string problem;
  // Without simulated cameras the right side is not evaluated and `descriptions` is left alone,
  // which counts as success. Otherwise a null result means failure, with the reason in `problem`.
  if (devices.empty() || (*descriptions = DescribeSimulatedDevices(devices, &problem))) return true;
  std::fprintf(stderr, "zemrix-bridge: simulated devices: %s\n", problem.c_str());
  return false;
}

// Compares with the set made at start and not with the previous configuration, so a device still
// missing is reported again at each reload.
void WarnNewSimulations(const BridgeConfig& config, const std::set<std::string>& described) {
  for (const CameraConfig& c : config.cameras)
    if (!c.sim.clip.empty() && described.count(SimKey(c)) == 0)
      std::printf("camera %s: its simulated device was not there at start; it exists once the bridge restarts\n",
                  c.name.c_str());
}

// The names a and b give "a,b"; an empty list gives "-", so no field of the diff line is blank.
std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out.empty() ? "-" : out;
}

void PrintDiff(const char* what, const ConfigDiff& diff) {
  std::printf("%s: added %s; removed %s; changed %s; unchanged %s\n", what, Join(diff.added).c_str(),
              Join(diff.removed).c_str(), Join(diff.changed).c_str(), Join(diff.unchanged).c_str());
  std::fflush(stdout);
}

bool WritePortFile(const std::string& path, int port) {
  // Writes beside the target and renames over it, so a program polling for the file does not find
  // a half-written number. The inner block closes the stream before the rename.
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp);
    if (!(out << port << "\n")) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Waits for signals in this thread only; every other thread blocks them.
int WaitForSignal(const sigset_t& signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  return signal;
}

// A file with mistakes changes nothing.
void Reload(const std::string& path, const HttpConfig& listening, const std::set<std::string>& described,
            Bridge* bridge) {
  BridgeConfig next;
  if (!Load(path, &next)) {
    std::printf("reload: %s has mistakes; the cameras carry on as they were\n", path.c_str());
    std::fflush(stdout);
    return;
  }
  // Only compared: the server keeps the address it was bound to at start, while the cameras are
  // still applied.
  if (next.http.host != listening.host || next.http.port != listening.port)
    std::printf("reload: the HTTP address changes when the bridge restarts\n");
  WarnNewSimulations(next, described);
  PrintDiff("reload", bridge->Apply(next));
}

int Run(const std::string& path, const std::string& portFile) {
  BridgeConfig config;
  std::set<std::string> described;
  std::unique_ptr<zemrix::PrivateDirectory> descriptions;
  if (!Load(path, &config) || !DescribeSimulations(config, &described, &descriptions)) return 2;
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&signals, s);
  // Threads inherit the signal mask, so this has to come before the library, the bridge and the
  // server make theirs; a thread with SIGTERM unblocked would let it end the process without
  // StopAll.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (!InitZemrixSystem()) {
    std::fprintf(stderr, "zemrix-bridge: the library did not start\n");
    return 1;
  }
  // `http` borrows the bridge, so it is declared after it and destroyed before it on every return.
  Bridge bridge;
  HttpApi http(&bridge);
  if (!http.Start(config.http.host, config.http.port)) {
    std::fprintf(stderr, "zemrix-bridge: cannot listen on %s:%d\n", config.http.host.c_str(), config.http.port);
    return 1;
  }
  std::printf("http: listening on %s:%d\n", config.http.host.c_str(), http.Port());
  if (!portFile.empty() && !WritePortFile(portFile, http.Port()))
    std::fprintf(stderr, "zemrix-bridge: cannot write %s\n", portFile.c_str());
  PrintDiff("start", bridge.Apply(config));
  while (WaitForSignal(signals) == SIGHUP) Reload(path, config.http, described, &bridge);
  std::printf("stopping\n");
  std::fflush(stdout);
  bridge.StopAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
    BridgeConfig config;
    if (!Load(argv[2], &config)) return 2;
    std::printf("%s: %zu cameras, no mistakes\n", argv[2], config.cameras.size());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") != 0) return Run(argv[1], "");
  if (argc == 4 && std::strcmp(argv[1], "--port-file") == 0) return Run(argv[3], argv[2]);
  // With argc 2 only --help gets this far, so it counts as help asked for: standard output and
  // status 0. Any other mismatch is bad usage.
  std::fprintf(argc == 2 ? stdout : stderr, "%s", kUsage);
  return argc == 2 ? 0 : 2;
}
