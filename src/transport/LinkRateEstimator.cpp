#include "transport/LinkRateEstimator.h"

#include <algorithm>

namespace {

constexpr uint64_t kStartupGrowthPercent = 200;
constexpr uint64_t kGrowthPercent = 125;

}  // namespace

void LinkRateEstimator::Update(uint64_t deliveredBytes, Limit limit, uint32_t nowMs) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_dwLastMs = m_dwWindowStartMs = nowMs;
    m_qwWindowStartBytes = deliveredBytes;
    m_lastLimit = limit;
    return;
  }
  const uint32_t elapsed = nowMs - m_dwLastMs;
  if (m_lastLimit != Limit::kIdle) m_dwBackloggedMs += elapsed;
  if (m_lastLimit == Limit::kNetwork) m_dwNetworkMs += elapsed;
  m_dwLastMs = nowMs;
  m_lastLimit = limit;
  if (nowMs - m_dwWindowStartMs >= kWindowMs) CloseWindow(deliveredBytes, nowMs);
}

void LinkRateEstimator::CloseWindow(uint64_t deliveredBytes, uint32_t nowMs) {
  const uint64_t bytes = deliveredBytes - m_qwWindowStartBytes;
  const uint32_t backlogged = m_dwBackloggedMs;
  const bool networkBound = m_dwNetworkMs * 2 >= backlogged;
  // A receiver may report the room it made in large steps: a window that
  // waited on the network and heard nothing runs on, up to kStallMs, before
  // it counts as a stall.
  if (networkBound && bytes == 0 && nowMs - m_dwWindowStartMs < kStallMs) return;
  m_dwWindowStartMs = nowMs;
  m_qwWindowStartBytes = deliveredBytes;
  m_dwBackloggedMs = m_dwNetworkMs = 0;
  if (backlogged < kMinBackloggedMs) return;

  const uint64_t sample = bytes * 1000 / backlogged;
  if (!IsKnown()) {
    if (sample > 0) m_dwRate = static_cast<uint32_t>(std::max<uint64_t>(sample, kFloorBytesPerSecond));
    return;
  }
  if (networkBound) {
    // Once stalled, the link grows fast when it is back, until a window
    // measures it near the estimate again.
    if (sample == 0) m_bFull = false;
    if (sample * 2 >= m_dwRate) m_bFull = true;
    // The mean of estimate and sample, so one noisy window moves it half way
    // (and a stall halves it).
    const uint64_t mean = (uint64_t{m_dwRate} + sample) / 2;
    m_dwRate = std::max<uint32_t>(Grown(mean), kFloorBytesPerSecond);
    m_dwMeasuredRate = m_dwRate;
    m_dwMeasuredMs = nowMs;
    return;
  }
  // Not limited by the network: a lower bound only, and one that buffers
  // filling up may flatter, so it moves the estimate half way, and while a
  // measurement is recent, to a quarter above it at most.
  uint64_t bound = Grown(sample);
  if (m_bFull && nowMs - m_dwMeasuredMs < kMeasuredBoundMs)
    bound = std::min<uint64_t>(bound, uint64_t{m_dwMeasuredRate} * 5 / 4);
  if (bound > m_dwRate) m_dwRate = static_cast<uint32_t>((uint64_t{m_dwRate} + bound) / 2);
}

uint32_t LinkRateEstimator::Grown(uint64_t sample) const {
  const uint64_t bound = uint64_t{m_dwRate} * (m_bFull ? kGrowthPercent : kStartupGrowthPercent) / 100;
  return static_cast<uint32_t>(std::min<uint64_t>({sample, bound, UINT32_MAX}));
}
