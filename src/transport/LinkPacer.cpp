#include "transport/LinkPacer.h"

#include <algorithm>

namespace {

constexpr uint32_t kGainsPercent[] = {125, 75, 100, 100, 100, 100, 100, 100};
constexpr uint32_t kPhases = sizeof kGainsPercent / sizeof kGainsPercent[0];

}  // namespace

void LinkPacer::Advance(uint32_t rateBytesPerSecond, uint32_t nowMs) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_dwLastMs = m_dwCycleStartMs = nowMs;
  }
  const uint32_t elapsed = nowMs - m_dwLastMs;
  m_dwLastMs = nowMs;
  if (rateBytesPerSecond == 0) {
    m_dwRate = 0;
    m_nBudgetBytes = 0;
    return;
  }
  m_dwRate = static_cast<uint32_t>(uint64_t{rateBytesPerSecond} * GainPercent(nowMs) / 100);
  const int64_t burst = std::max<int64_t>(int64_t{m_dwRate} * kBurstMs / 1000, m_dwMinBurstBytes);
  m_nBudgetBytes = std::min(m_nBudgetBytes + int64_t{m_dwRate} * elapsed / 1000, burst);
}

uint32_t LinkPacer::GainPercent(uint32_t nowMs) const {
  return kGainsPercent[((nowMs - m_dwCycleStartMs) / kPhaseMs) % kPhases];
}
