/*
 * Compares each snapshot of the library's figures with what the one before left in the members,
 * and turns the differences into lines to print. Update stores the camera's state and the list of
 * links; Unrecovered reads only that stored state, so its answer is as old as the last Update.
 * IsFatalError keeps no state and judges a code by itself.
 */
#include "RecoveryWatch.h"

#include <cstdio>

#include "frame/ErrorCodes.h"

bool IsFatalError(int code) {
  switch (code) {
    case ERR_DEVICE_UNREACHABLE:  // the camera is opened again
    case ERR_STREAM_PARSE:
    case ERR_STREAM_FAULT:
    case ERR_STREAM_SETTINGS:
    case ERR_DEVICE_CONTROL:      // a command refused; the stream goes on
    case ERR_LINK_START:          // the link is tried again
    case ERR_LINK_LOST:           // the link is made again
      return false;
    // Any other negative code is fatal, so a new code that can be recovered from must join the
    // list above or it ends the run. Zero and positive codes are not fatal.
    default:
      return code < 0;
  }
}

namespace {

std::string Seconds(uint32_t ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", ms / 1000.0);
  return text;
}

bool CameraDown(uint32_t state) { return state == ZEMRIX_CAMERA_STALLED || state == ZEMRIX_CAMERA_RECONNECTING; }

}  // namespace

std::string RecoveryWatch::Name(const LinkState& link) {
  char text[64];
  std::snprintf(text, sizeof text, "%s link %08x-%08x/%u", link.nMediaType == 1 ? "video" : "audio",
                link.dwSourceHigh, link.dwSourceLow, link.dwLinkNumber);
  return text;
}

std::vector<std::string> RecoveryWatch::Update(const ZemrixStats& stats) {
  std::vector<std::string> lines;
  // Figures taken while the camera is closed or not subscribed leave the stored camera state as it
  // was.
  if (stats.bCameraOpen && stats.bSubscribed) {
    const uint32_t state = stats.dwCameraState;
    // Stalled and reconnecting count as one outage, so a change from one to the other prints no
    // second line.
    if (CameraDown(state) && (!m_bHaveCamera || !CameraDown(m_dwCameraState)))
      lines.push_back("camera reconnecting in " + Seconds(stats.dwCameraRetryMs) + " s");
    if (m_bHaveCamera && stats.dwCameraRecoveries > m_dwCameraRecoveries)
      lines.push_back("recovered: camera (" + std::to_string(stats.dwCameraRecoveries) + " in all)");
    m_bHaveCamera = true;
    m_dwCameraState = state;
    m_dwCameraRecoveries = stats.dwCameraRecoveries;
  }
  // The list is built afresh from these figures, so a link missing from them is also forgotten by
  // Unrecovered.
  std::vector<LinkState> links;
  for (uint32_t i = 0; i < stats.dwLinkCount && i < ZEMRIX_STATS_MAX_LINKS; ++i) {
    const ZemrixLinkStats& l = stats.links[i];
    const ZemrixLinkHealth& health = stats.linkHealth[i];
    LinkState now{l.dwSourceLow, l.dwSourceHigh, l.dwLinkNumber, l.nMediaType, health.dwState};
    const LinkState* before = nullptr;
    for (const LinkState& old : m_links)
      if (old.dwSourceLow == now.dwSourceLow && old.dwSourceHigh == now.dwSourceHigh &&
          old.dwLinkNumber == now.dwLinkNumber && old.nMediaType == now.nMediaType)
        before = &old;
    // A link not seen before counts as connecting: first seen relinking, it is announced; first
    // seen up, it is not called recovered.
    const uint32_t was = before ? before->dwState : ZEMRIX_LINK_CONNECTING;
    if (now.dwState == ZEMRIX_LINK_RELINKING && was != ZEMRIX_LINK_RELINKING)
      lines.push_back(Name(now) + " being made again in " + Seconds(health.dwRetryMs) + " s");
    if (now.dwState == ZEMRIX_LINK_UP && was == ZEMRIX_LINK_RELINKING)
      lines.push_back("recovered: " + Name(now) + " (made again " + std::to_string(health.dwRelinks) + " times)");
    links.push_back(now);
  }
  m_links = links;
  return lines;
}

std::string RecoveryWatch::Unrecovered() const {
  std::string what;
  auto add = [&what](const std::string& item) { what += (what.empty() ? "" : ", ") + item; };
  if (m_bHaveCamera && CameraDown(m_dwCameraState)) add("the camera");
  // A failed link counts as well, although Update prints no line when a link fails.
  for (const LinkState& link : m_links)
    if (link.dwState == ZEMRIX_LINK_RELINKING || link.dwState == ZEMRIX_LINK_FAILED) add("the " + Name(link));
  return what;
}
