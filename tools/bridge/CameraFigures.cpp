/*
 * Flattens one camera's status into lists of named numbers, so that a writer can print them
 * without knowing the library's stats record. FiguresOf is the entry point: it fills the camera's
 * own list through CameraLevel, then adds one entry per link, named by LinkName and filled by
 * LinkLevel. Each row carries its name, help text, counter flag, optional label and value.
 */
#include "CameraFigures.h"

#include <cstdio>

#include "frame/ZemrixErrorText.h"

namespace {

// Spares the tables an explicit cast: an integer variable inside braces does not convert to double
// implicitly. Values above 2^53 are rounded.
double D(uint64_t v) { return static_cast<double>(v); }

// Rows that share a name must stay next to each other, because the JSON writer groups labelled
// figures by comparing neighbours. When no stats were read the record is still zero-initialised,
// so the library's figures come out as 0 rather than missing. The retry time is converted from
// milliseconds: 2500 gives 2.5.
std::vector<Figure> CameraLevel(const CameraStatus& s) {
  const ZemrixStats& st = s.stats;
  return {
      {"streaming", "1 when the camera streams into its links", false, nullptr, nullptr,
       s.phase == "streaming" ? 1.0 : 0.0},
      {"open", "1 when the camera is open", false, nullptr, nullptr, D(st.bCameraOpen)},
      {"subscribed", "1 when the camera's frames reach the links", false, nullptr, nullptr, D(st.bSubscribed)},
      {"frames_total", "frames received from the camera", true, "type", "key", D(st.qwFrames[0])},
      {"frames_total", "frames received from the camera", true, "type", "reference", D(st.qwFrames[1])},
      {"frames_total", "frames received from the camera", true, "type", "nonreference", D(st.qwFrames[2])},
      {"frame_bytes_total", "payload bytes of those frames", true, "type", "key", D(st.qwFrameBytes[0])},
      {"frame_bytes_total", "payload bytes of those frames", true, "type", "reference", D(st.qwFrameBytes[1])},
      {"frame_bytes_total", "payload bytes of those frames", true, "type", "nonreference", D(st.qwFrameBytes[2])},
      {"errors_total", "errors the library reported", true, nullptr, nullptr, D(s.errorCount)},
      {"restarts_total", "restarts requested and reopenings after a failed start", true, nullptr, nullptr,
       D(s.restarts)},
      {"last_error_code", "the latest error code, 0 for none", false, nullptr, nullptr, double(s.lastError)},
      {"state", "0 stopped, 1 playing, 2 stalled, 3 reconnecting", false, nullptr, nullptr, D(st.dwCameraState)},
      {"retry_seconds", "time to the camera's next attempt while reconnecting", false, nullptr, nullptr,
       st.dwCameraRetryMs / 1000.0},
      {"recoveries_total", "faults the camera came back from", true, nullptr, nullptr, D(st.dwCameraRecoveries)},
  };
}

std::vector<Figure> LinkLevel(const ZemrixLinkStats& l, const ZemrixLinkHealth& h) {
  return {
      {"state", "0 up, 1 being made again, 2 failed, 3 connecting", false, nullptr, nullptr, D(h.dwState)},
      {"relinks_total", "times the link was made again after a loss", true, nullptr, nullptr, D(h.dwRelinks)},
      {"connections", "connections up", false, nullptr, nullptr, D(l.dwConnections)},
      {"capacity_bytes_per_second", "estimated capacity over the connections", false, nullptr, nullptr,
       double(l.nCapacity)},
      {"buffered_bytes", "bytes waiting to be sent", false, nullptr, nullptr, double(l.nBufferedBytes)},
      {"packets_sent_total", "packets handed to the connections", true, nullptr, nullptr, D(l.qwPacketsSent)},
      {"bytes_sent_total", "stream bytes handed to the connections", true, nullptr, nullptr, D(l.qwBytesSent)},
      {"thinned_frames_total", "frames thinned", true, "how", "trimmed", D(l.dwThinned[0])},
      {"thinned_frames_total", "frames thinned", true, "how", "stubbed", D(l.dwThinned[1])},
      {"thinned_frames_total", "frames thinned", true, "how", "reference_dropped", D(l.dwThinned[2])},
      {"stubs_sent_total", "stub frames sent", true, nullptr, nullptr, D(l.dwStubsSent)},
  };
}

// High 0x1, low 0x2a and number 1 give "video-00000001-0000002a-1"; a media type other than 1 is
// named by its low source word alone, such as "audio-3".
std::string LinkName(const ZemrixLinkStats& l) {
  char text[48];
  if (l.nMediaType == 1)
    std::snprintf(text, sizeof text, "video-%08x-%08x-%u", l.dwSourceHigh, l.dwSourceLow, l.dwLinkNumber);
  else
    std::snprintf(text, sizeof text, "audio-%u", l.dwSourceLow);
  return text;
}

}  // namespace

CameraFigures FiguresOf(const std::string& name, const CameraStatus& status) {
  CameraFigures f{name, status.phase, status.lastError, status.lastError ? ZemrixErrorText(status.lastError) : "",
                  CameraLevel(status), {}};
  // Without stats the link count is taken as 0, so the camera is published with an empty list of
  // links.
  uint32_t count = status.haveStats ? status.stats.dwLinkCount : 0;
  // The second bound keeps the index inside the record's arrays even if the reported count is
  // larger.
  for (uint32_t i = 0; i < count && i < ZEMRIX_STATS_MAX_LINKS; ++i) {
    // The links and linkHealth arrays run in parallel: the same index describes the same link.
    const ZemrixLinkStats& l = status.stats.links[i];
    f.links.push_back({LinkName(l), l.nMediaType == 1 ? "video" : "audio", LinkLevel(l, status.stats.linkHealth[i])});
  }
  return f;
}
