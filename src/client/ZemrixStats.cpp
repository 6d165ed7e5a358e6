/*
 * Answers a host's statistics request through a complete local record, so that hosts with a
 * shorter record can still be served. The facade is asked to fill the local record, the link count
 * is cut to what the caller has room for, and at most cbSize bytes go back. On an error the
 * caller's record stays untouched.
 */
#include "frame/ZemrixStats.h"

#include <cstddef>
#include <cstring>

#include "client/CZemrixFacade.h"

// Hosts of every compiler read the same record.
static_assert(offsetof(ZemrixLinkStats, qwPacketsSent) == 32, "link record layout");
static_assert(offsetof(ZemrixLinkStats, dwThinned) == 48, "link record layout");
static_assert(sizeof(ZemrixLinkStats) == 64, "link record is 64 bytes");
static_assert(offsetof(ZemrixStats, qwFrames) == 16, "statistics record layout");
static_assert(offsetof(ZemrixStats, links) == 64, "statistics record layout");
static_assert(sizeof(ZemrixLinkHealth) == 16, "link health record is 16 bytes");
static_assert(offsetof(ZemrixStats, dwCameraState) == 64 + ZEMRIX_STATS_MAX_LINKS * 64, "statistics record layout");
static_assert(offsetof(ZemrixStats, linkHealth) == 80 + ZEMRIX_STATS_MAX_LINKS * 64, "statistics record layout");
static_assert(sizeof(ZemrixStats) == 80 + ZEMRIX_STATS_MAX_LINKS * 80, "statistics record size");

int ZemrixGetStats(CZemrix* client, ZemrixStats* stats) {
  constexpr size_t kHeader = offsetof(ZemrixStats, links);
  if (client == nullptr || stats == nullptr || stats->cbSize < kHeader) return ERR_BAD_ARGUMENT;
  ZemrixStats full;
  std::memset(&full, 0, sizeof full);
  // Facades come only from CreateZemrix.
  const int result = static_cast<CZemrixFacade*>(client)->GetStats(&full);
  if (result != 0) return result;
  // cbSize is at least 64 here, so the subtraction cannot wrap; a size of 200 gives (200 - 64) /
  // 64 = 2 links.
  const uint32_t room = (stats->cbSize - kHeader) / sizeof(ZemrixLinkStats);
  if (full.dwLinkCount > room) full.dwLinkCount = room;
  // Keeps the caller's own size through the copy below.
  full.cbSize = stats->cbSize;
  std::memcpy(stats, &full, stats->cbSize < sizeof full ? stats->cbSize : sizeof full);
  return 0;
}
