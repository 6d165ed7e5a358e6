#pragma once
// The video strategy's decisions, kept free of its lock, threads and
// sockets: what flow control asks for, which GOP areas go, which
// connection gets the next packet.
#include <cstddef>
#include <cstdint>

namespace VideoSendRules {

// Reduction levels in the order flow control tries them.
constexpr int kReduceLevels[] = {4, 3, 2, 1};

// A connection's estimate as the strategy sees it: truncated toward zero.
int32_t TruncatedEstimate(float bytesPerSecond);

// What the connections can carry: the sum of their truncated estimates
// (bytes per second) times 0.8 (single precision), truncated.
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

// Round robin over `count` connections: each try first advances *cursor
// (back to 0 at the end), then asks isIdle(index). The index of the first
// idle one, or -1 after `count` tries. A cursor left beyond the end by a
// removal starts again at 0.
template <class IsIdle>
long PickIdle(uint32_t* cursor, size_t count, IsIdle isIdle) {
  for (size_t tries = 0; tries < count; ++tries) {
    if (++*cursor >= count) *cursor = 0;
    if (isIdle(static_cast<size_t>(*cursor))) return static_cast<long>(*cursor);
  }
  return -1;
}

}  // namespace VideoSendRules
