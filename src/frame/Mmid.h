#pragma once
#include <cstdint>
#include <string>

// A 64-bit endpoint identifier as two halves, low half first.
struct Mmid {
  uint32_t dwLow = 0;
  uint32_t dwHigh = 0;
};

// Reads "%8x-%8x" (high group first); a group that cannot be read leaves its
// half 0. Null text gives 0 for both.
Mmid ParseMmid(const char* text);

// "%08x-%08x", high half first, lower case.
std::string FormatMmid(const Mmid& id);
