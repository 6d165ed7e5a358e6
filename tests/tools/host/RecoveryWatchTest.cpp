#include "RecoveryWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/ErrorCodes.h"

namespace {

// One second's figures: a camera in `camera` state and one video link.
struct Second {
  uint32_t camera;
  uint32_t retryMs;
  uint32_t recoveries;
  uint32_t link;
  uint32_t relinks;
};

ZemrixStats Figures(const Second& s) {
  ZemrixStats stats{};
  stats.cbSize = sizeof stats;
  stats.bCameraOpen = 1;
  stats.bSubscribed = 1;
  stats.dwCameraState = s.camera;
  stats.dwCameraRetryMs = s.retryMs;
  stats.dwCameraRecoveries = s.recoveries;
  stats.dwLinkCount = 1;
  stats.links[0].nMediaType = 1;
  stats.links[0].dwSourceHigh = 1;
  stats.links[0].dwSourceLow = 2;
  stats.links[0].dwLinkNumber = 1;
  stats.linkHealth[0].dwState = s.link;
  stats.linkHealth[0].dwRelinks = s.relinks;
  stats.linkHealth[0].dwRetryMs = s.retryMs;
  return stats;
}

constexpr uint32_t kPlaying = ZEMRIX_CAMERA_PLAYING;
constexpr uint32_t kStalled = ZEMRIX_CAMERA_STALLED;
constexpr uint32_t kReconnecting = ZEMRIX_CAMERA_RECONNECTING;
constexpr uint32_t kUp = ZEMRIX_LINK_UP;
constexpr uint32_t kRelinking = ZEMRIX_LINK_RELINKING;
constexpr uint32_t kConnecting = ZEMRIX_LINK_CONNECTING;

TEST(RecoveryWatch, SaysWhatIsBeingRecoveredAndWhatCameBack) {
  struct Case {
    const char* name;
    std::vector<Second> seconds;
    std::vector<std::string> lines;
    std::string unrecovered;
  };
  const std::string link = "video link 00000001-00000002/1";
  const Case cases[] = {
      {"all well", {{kPlaying, 0, 0, kConnecting, 0}, {kPlaying, 0, 0, kUp, 0}}, {}, ""},
      {"camera stalls and comes back",
       {{kPlaying, 0, 0, kUp, 0}, {kStalled, 500, 0, kUp, 0}, {kReconnecting, 1000, 0, kUp, 0}, {kPlaying, 0, 1, kUp, 0}},
       {"camera reconnecting in 0.5 s", "recovered: camera (1 in all)"},
       ""},
      {"camera failing from the start", {{kReconnecting, 2000, 0, kUp, 0}}, {"camera reconnecting in 2.0 s"}, "the camera"},
      {"link lost and made again",
       {{kPlaying, 0, 0, kUp, 0}, {kPlaying, 1000, 0, kRelinking, 0}, {kPlaying, 0, 0, kUp, 1}},
       {link + " being made again in 1.0 s", "recovered: " + link + " (made again 1 times)"},
       ""},
      {"link still being made again at the end",
       {{kPlaying, 0, 0, kUp, 0}, {kPlaying, 4000, 0, kRelinking, 0}},
       {link + " being made again in 4.0 s"},
       "the " + link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryWatch watch;
    std::vector<std::string> lines;
    for (const Second& s : c.seconds)
      for (const std::string& line : watch.Update(Figures(s))) lines.push_back(line);
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.unrecovered, watch.Unrecovered());
  }
}

TEST(RecoveryWatch, OnlyFaultsTheLibraryCannotMendEndTheRun) {
  const int fatal[] = {ERR_DEVICE_LOGIN, ERR_DEVICE_CHANNEL, ERR_DEVICE_NO_USER, ERR_LINK_RETRIES, ERR_STREAM_CODEC};
  for (int code : fatal) EXPECT_TRUE(IsFatalError(code)) << code;
  const int mended[] = {0, ERR_DEVICE_UNREACHABLE, ERR_STREAM_FAULT, ERR_STREAM_PARSE, ERR_STREAM_SETTINGS, ERR_LINK_LOST};
  for (int code : mended) EXPECT_FALSE(IsFatalError(code)) << code;
}

}  // namespace
