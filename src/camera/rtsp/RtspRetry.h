#pragma once
#include <cstdint>

// How long a channel waits before its next attempt to get a lost stream
// back: `firstMs` after the first failure, twice as long after each further
// one, never more than `maxMs`.
inline uint32_t RtspRetryDelayMs(uint32_t failures, uint32_t firstMs, uint32_t maxMs) {
  uint64_t delay = firstMs;
  for (uint32_t i = 1; i < failures && delay < maxMs; ++i) delay *= 2;
  return static_cast<uint32_t>(delay < maxMs ? delay : maxMs);
}
