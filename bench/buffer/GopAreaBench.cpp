// The sending side's buffer under load: 11 GOPs of 50 frames filed into their
// GOP areas, then reduced level by level (trim, stub, drop) and drained.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "buffer/CGopArea.h"
#include "buffer/CPacket.h"
#include "frame/RefPtr.h"

namespace {

// Together these give 550 frames: each GOP holds 5 key packets and 49 × 2 later ones, 103 in all,
// so one pass files 1133 packets.
constexpr int kGops = 11;
constexpr int kFramesPerGop = 50;

// Key frames of 5 × 10 KB; later frames alternate independent and reference,
// two packets of 2 KB each, the second droppable.
std::vector<RefPtr<CPacket>> BuildGops() {
  std::vector<RefPtr<CPacket>> packets;
  const std::vector<uint8_t> big(10240, 1), small(2048, 2);
  uint32_t frameSeq = 0;
  for (int g = 0; g < kGops; ++g) {
    for (int f = 0; f < kFramesPerGop; ++f, ++frameSeq) {
      const bool key = f == 0;
      const int count = key ? 5 : 2;
      for (int i = 0; i < count; ++i) {
        RefPtr<CPacket> p = RefPtr<CPacket>::Adopt(CPacket::Create());
        const std::vector<uint8_t>& payload = key ? big : small;
        p->BuildFromPayload(payload.data(), static_cast<uint32_t>(payload.size()));
        p->SetFrameSeq(frameSeq);
        p->SetSubSeqInGop(static_cast<uint8_t>(f));
        // Odd positions in the GOP get type 2 (independent) and even ones type 1 (reference), so
        // the frame after the key frame is independent.
        p->SetBitType(key ? 0 : (f % 2 ? 2 : 1));
        p->SetPacketSeq(static_cast<uint16_t>(i));
        p->SetTotalPacket(static_cast<uint16_t>(count));
        p->SetCPacketNum(key ? 0 : 1);
        p->SetIsDroppable(!key && i == 1);
        packets.push_back(p);
      }
    }
  }
  return packets;
}

void BM_GopAreaFillReduceDrain(benchmark::State& state) {
  // Built once outside the timed loop; every iteration files the same packet objects again, so
  // their construction is not measured, while creating the areas is.
  const std::vector<RefPtr<CPacket>> packets = BuildGops();
  for (auto _ : state) {
    std::vector<std::unique_ptr<CGopArea>> gops;
    for (int g = 0; g < kGops; ++g) gops.emplace_back(new CGopArea);
    // Sequence number minus position in the GOP is the key frame's number, which divided by 50
    // gives the area: frame 120 at position 20 goes to area 2.
    for (const RefPtr<CPacket>& p : packets)
      gops[(p->GetFrameSeq() - p->GetSubSeqInGop()) / kFramesPerGop]->AddPacket(p.Get());
    uint32_t freed = 0;
    for (auto& gop : gops) {
      // The levels run from mildest to harshest on the same area, so each one works on what the
      // level before it left.
      freed += gop->Reduce(CGopArea::REDUCE_TRIM_INDEPENDENT, 20000);
      freed += gop->Reduce(CGopArea::REDUCE_STUB_INDEPENDENT, 20000);
      freed += gop->Reduce(CGopArea::REDUCE_DROP_REFERENCE, 20000);
    }
    size_t sent = 0;
    // An empty area yields a null pointer, which ends the loop.
    for (auto& gop : gops)
      while (RefPtr<CPacket> p = gop->PopPacket()) ++sent;
    benchmark::DoNotOptimize(freed);
    benchmark::DoNotOptimize(sent);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets.size()));
}
BENCHMARK(BM_GopAreaFillReduceDrain);

}  // namespace
