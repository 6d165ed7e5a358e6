#include "transport/VideoSendRules.h"

namespace VideoSendRules {

namespace {

constexpr float kCapacityShare = 0.8f;
constexpr size_t kPruneFrom = 6;
constexpr size_t kMaxKept = 10;

}  // namespace

uint32_t NetCapacity(int64_t estimateSum) {
  const float capacity = static_cast<float>(estimateSum) * kCapacityShare;
  if (capacity <= 0.0f) return 0;
  // Out-of-range float conversion is undefined: a sum this large saturates.
  if (capacity >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(capacity);
}

FlowCtrlChoice ChooseFlowCtrl(uint32_t sendBufLen, uint32_t netCapacity) {
  // In 64 bits, so that a capacity near 4 GB/s does not wrap the bound.
  const uint64_t bound = uint64_t{netCapacity} + netCapacity / 8;
  FlowCtrlChoice choice;
  if (sendBufLen <= bound) return choice;
  choice.bReduce = true;
  choice.dwFlowCtrlSize = sendBufLen - netCapacity;
  return choice;
}

GopAction ChooseGopArea(uint32_t gopSeq, bool held, bool mapEmpty, uint32_t lowestKey) {
  if (held) return GopAction::kUse;
  if (gopSeq == 0) return GopAction::kRestart;
  if (!mapEmpty && gopSeq < lowestKey) return GopAction::kRefuse;
  return GopAction::kCreate;
}

size_t GopAreasToPrune(size_t count, bool oldestEmpty) {
  if (count < kPruneFrom) return 0;
  if (count <= kMaxKept) return oldestEmpty ? 1 : 0;
  return count - kMaxKept;
}

}  // namespace VideoSendRules
