#pragma once
// bench_bridge chaos: endpoints streaming to peers of their own while
// faults come at random; how long each kind of fault takes to recover from,
// and whether what the peers received is whole (no frame twice, none out of
// order, no decode errors).
#include <cstdint>
#include <string>

namespace bench {

struct ChaosOptions {
  std::string clip;
  int seconds = 600;
  int endpoints = 8;
  uint32_t seed = 1;
  std::string outDir = "build/bench/chaos";  // each peer's video, decoded with ffmpeg at the end
};

int Chaos(const ChaosOptions& options);

}  // namespace bench
