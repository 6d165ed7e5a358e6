/*
 * Converts identifiers between two 32-bit halves and text, so 1a-2b is written back as
 * 0000001a-0000002b.
 */
#include "frame/Mmid.h"

#include <cstdio>

Mmid ParseMmid(const char* text) {
  Mmid id;
  if (text != nullptr) {
    unsigned high = 0;
    unsigned low = 0;
    std::sscanf(text, "%8x-%8x", &high, &low);
    id.dwHigh = high;
    id.dwLow = low;
  }
  return id;
}

std::string FormatMmid(const Mmid& id) {
  // Two groups of 8 digits, the dash and the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%08x-%08x", static_cast<unsigned>(id.dwHigh), static_cast<unsigned>(id.dwLow));
  return text;
}
