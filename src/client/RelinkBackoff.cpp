/*
 * Computes relink waits and tracks the armed one against a caller-supplied clock.
 */
#include "client/RelinkBackoff.h"

#include <algorithm>

uint32_t RelinkBackoff::DelayMs(uint32_t firstMs, uint32_t maxMs, uint32_t attempt, double spread) {
  uint64_t base = firstMs;
  for (uint32_t i = 0; i < attempt && base < maxMs; ++i) base *= 2;
  // Capped before spreading: with 500 and 8000, attempt 10 gives 8000, and spread 1 makes it
  // 10000, above `maxMs`.
  base = std::min<uint64_t>(base, maxMs);
  const double factor = 1.0 + 0.25 * std::clamp(spread, -1.0, 1.0);
  return static_cast<uint32_t>(static_cast<double>(base) * factor + 0.5);
}

void RelinkBackoff::Arm(uint32_t nowMs, double spread) {
  m_dwDelayMs = DelayMs(m_dwFirstMs, m_dwMaxMs, m_dwAttempts, spread);
  m_dwArmedMs = nowMs;
  m_bArmed = true;
  if (m_dwAttempts < 32) ++m_dwAttempts;
}

// Unsigned subtraction survives the tick wrap: armed at 0xFFFFFF00, a `nowMs` of 0x100 counts as
// 512 ms passed.
bool RelinkBackoff::Due(uint32_t nowMs) const { return m_bArmed && nowMs - m_dwArmedMs >= m_dwDelayMs; }

uint32_t RelinkBackoff::RemainingMs(uint32_t nowMs) const {
  if (!m_bArmed) return 0;
  const uint32_t passed = nowMs - m_dwArmedMs;
  return passed >= m_dwDelayMs ? 0 : m_dwDelayMs - passed;
}

void RelinkBackoff::Reset() {
  m_dwAttempts = 0;
  m_bArmed = false;
}
