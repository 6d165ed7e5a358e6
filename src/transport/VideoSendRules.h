#pragma once
// The video strategy's decisions, kept free of its lock, threads and
// sockets: what flow control asks for and which GOP areas go.
#include <cstddef>
#include <cstdint>

namespace VideoSendRules {

// Reduction levels in the order flow control tries them.
constexpr int kReduceLevels[] = {4, 3, 2, 1};

// What the link can carry: its estimate (bytes per second) times 0.8
// (single precision), truncated.
uint32_t NetCapacity(int64_t estimateSum);

struct FlowCtrlChoice {
  bool bReduce = false;
  uint32_t dwFlowCtrlSize = 0;  // bytes to give back; 0 when bReduce is false
};

// Nothing while the buffered bytes stay within capacity plus an eighth;
// otherwise the excess over capacity is the target.
FlowCtrlChoice ChooseFlowCtrl(uint32_t sendBufLen, uint32_t netCapacity);

enum class GopAction {
  kUse,      // the GOP already has its area
  kRestart,  // GopSeq 0 again: drop every area, then create
  kRefuse,   // older than every buffered GOP
  kCreate,   // prune, then create
};

// Where a packet of GopSeq `gopSeq` goes. `lowestKey` is read only when the
// map is not empty; an empty map takes any GOP.
GopAction ChooseGopArea(uint32_t gopSeq, bool held, bool mapEmpty, uint32_t lowestKey);

// How many of the oldest GOP areas go before a new one is filed, for `count`
// areas now held: none up to 5; from 6 to 10 the oldest if it is empty;
// above 10 all but 10.
size_t GopAreasToPrune(size_t count, bool oldestEmpty);

}  // namespace VideoSendRules
