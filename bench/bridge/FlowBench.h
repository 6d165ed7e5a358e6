#pragma once
// bench_bridge flow: the library and a drop-oldest relay side by side on one
// camera, each to a peer that reads a share of the clip's bit rate.
#include <cstddef>
#include <string>

namespace bench {

struct FlowOptions {
  std::string clip;
  int seconds = 60;
  double share = 0.5;
  int connections = 2;
  int receiveBuffer = 65536;
  size_t relayQueue = 256;
  // The library's peer reads each connection at share / connections of the
  // rate (independent paths), not all of them together at share (one
  // shared bottleneck).
  bool independentPaths = false;
  std::string outDir;  // non-empty: both peers write what they received here, and ffmpeg decodes it
};

int Flow(const FlowOptions& options);

}  // namespace bench
