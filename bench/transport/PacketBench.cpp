// Building a packet from a frame-sized payload, as the camera does once per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "buffer/CPacket.h"
#include "frame/RefPtr.h"

namespace {

// Creating the packet is inside the timed loop, so the figure covers more than the copy. The
// payload is built once, outside it.
void BM_BuildFromPayload(benchmark::State& state) {
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
    packet->BuildFromPayload(payload.data(), static_cast<uint32_t>(payload.size()));
    packet->SetFrameSeq(1);
    // Keeps the compiler from dropping work whose result is otherwise unused.
    benchmark::DoNotOptimize(packet->GetPayload());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildFromPayload)->Arg(100 * 1024);

// The baseline for the benchmark above: the same payload copied to offset 40, into a buffer
// allocated once, so no allocation is timed.
void BM_MemcpyPayload(benchmark::State& state) {
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
  std::vector<uint8_t> target(payload.size() + 40);
  for (auto _ : state) {
    std::memcpy(target.data() + 40, payload.data(), payload.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemcpyPayload)->Arg(100 * 1024);

}  // namespace
