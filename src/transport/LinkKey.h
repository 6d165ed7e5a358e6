#pragma once
#include <cstdint>

// Names one link and the strategy that serves it: the peer's identifier (for
// audio links the low half is the link slot, 0 to 15) and the link number of
// the link-setup exchange.
struct LinkKey {
  uint32_t dwMmidLow = 0;
  uint32_t dwMmidHigh = 0;
  uint32_t dwLinkNumber = 0;
};
