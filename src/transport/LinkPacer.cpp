/*
 * Turns an estimated rate into a byte budget that refills with time: Advance sets the rate and
 * adds to the budget, and Spend may take it below zero, which later calls to Advance pay back.
 */
#include "transport/LinkPacer.h"

#include <algorithm>

namespace {

constexpr uint32_t kGainsPercent[] = {125, 125, 75, 75, 90, 90, 90, 90};
constexpr uint32_t kFindingGainPercent = 200;
constexpr uint32_t kPhases = sizeof kGainsPercent / sizeof kGainsPercent[0];

}  // namespace

void LinkPacer::Advance(uint32_t rateBytesPerSecond, uint32_t nowMs, bool finding) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_dwLastMs = m_dwCycleStartMs = nowMs;
  }
  const uint32_t elapsed = nowMs - m_dwLastMs;
  m_dwLastMs = nowMs;
  if (rateBytesPerSecond == 0) {
    m_dwRate = 0;
    m_nBudgetMilli = 0;
    return;
  }
  m_dwRate = static_cast<uint32_t>(uint64_t{rateBytesPerSecond} * GainPercent(nowMs, finding) / 100);
  const int64_t burst = std::max<int64_t>(int64_t{m_dwRate} * kBurstMs, int64_t{m_dwMinBurstBytes} * 1000);
  m_nBudgetMilli = std::min(m_nBudgetMilli + int64_t{m_dwRate} * elapsed, burst);
}

uint32_t LinkPacer::GainPercent(uint32_t nowMs, bool finding) const {
  if (finding) return kFindingGainPercent;
  return kGainsPercent[((nowMs - m_dwCycleStartMs) / kPhaseMs) % kPhases];
}

uint32_t LinkPacer::MsUntilSend() const {
  // A false MaySend means the rate is not zero, so the division has a divisor. The added one lifts
  // the budget above zero: at -5000 and rate 1000 the wait is 6.
  if (MaySend()) return 0;
  // The budget grows by the rate (bytes per second) in thousandths of a byte each millisecond.
  return static_cast<uint32_t>(-m_nBudgetMilli / m_dwRate + 1);
}
