/*
 * Fetches a facade's statistics into a cleared structure and sums the connections of its video
 * links; a failed read counts as none.
 */
#include "FacadeFigures.h"

#include <cstdio>
#include <cstring>

bool ReadStats(CZemrix* client, ZemrixStats* stats) {
  std::memset(stats, 0, sizeof *stats);
  // Set after the memset, which would wipe it.
  stats->cbSize = sizeof *stats;
  return ZemrixGetStats(client, stats) == 0;
}

uint32_t VideoConnectionsUp(CZemrix* client) {
  ZemrixStats stats;
  if (!ReadStats(client, &stats)) return 0;
  uint32_t up = 0;
  for (uint32_t i = 0; i < stats.dwLinkCount && i < ZEMRIX_STATS_MAX_LINKS; ++i)
    if (stats.links[i].nMediaType == 1) up += stats.links[i].dwConnections;
  return up;
}

std::string AudioPeerId(int slot) {
  char text[24];
  // Slot 10 gives "00000000-0000000a".
  std::snprintf(text, sizeof text, "00000000-%08x", static_cast<unsigned>(slot));
  return text;
}
