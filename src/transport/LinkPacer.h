#pragma once
#include <cstdint>

// Lets a link send no faster than its estimate times a gain that cycles, in
// the manner of congestion controllers, so that more capacity is found and
// the queue the probe built is drained again: two phases at 5/4 (so that one
// whole estimator window sees the probe), two at 3/4, four at 9/10, each
// kPhaseMs long. Cruising below the estimate drains what
// waits in the receivers' buffers, which the estimate cannot see. While the link is still finding its
// capacity (at the start, and after a stall) the gain is 2. A byte budget grows with time at the paced
// rate, up to kBurstMs of it (at least one chunk), and is spent by writes;
// a write may start while the budget is positive. Pure: time comes in.
class LinkPacer {
 public:
  static constexpr uint32_t kPhaseMs = 500;
  static constexpr uint32_t kBurstMs = 100;

  explicit LinkPacer(uint32_t minBurstBytes) : m_dwMinBurstBytes(minBurstBytes) {}

  // Advances to `nowMs` at `rateBytesPerSecond` (0: not paced at all).
  void Advance(uint32_t rateBytesPerSecond, uint32_t nowMs, bool finding = false);
  bool MaySend() const { return m_dwRate == 0 || m_nBudgetMilli > 0; }
  void Spend(uint32_t bytes) { m_nBudgetMilli -= int64_t{bytes} * 1000; }
  // Milliseconds until a write may start again at the paced rate; 0 when it may now.
  uint32_t MsUntilSend() const;
  // The paced rate now, gain included; 0 when not paced.
  uint32_t PacedRate() const { return m_dwRate; }

 private:
  uint32_t GainPercent(uint32_t nowMs, bool finding) const;

  uint32_t m_dwMinBurstBytes;
  bool m_bStarted = false;
  uint32_t m_dwLastMs = 0;
  uint32_t m_dwCycleStartMs = 0;
  uint32_t m_dwRate = 0;
  int64_t m_nBudgetMilli = 0;  // thousandths of a byte, so short steps lose nothing
};
