#pragma once
// What the host makes of the faults the library reports and of the health
// the figures show: which faults end the run, what is being recovered, and
// whether everything came back by the end. Pure: the figures come in.
#include <string>
#include <vector>

#include "frame/ZemrixStats.h"

// A fault the library cannot recover from by itself (wrong credentials, no
// such channel, links failed after their retries, ...): the host stops.
bool IsFatalError(int code);

class RecoveryWatch {
 public:
  // The figures of one second; returns the lines to print about changes:
  // "camera reconnecting in N s", "video link ... being made again in N s",
  // "recovered: ...".
  std::vector<std::string> Update(const ZemrixStats& stats);
  // What had not come back at the last figures; empty when everything did.
  std::string Unrecovered() const;

 private:
  struct LinkState {
    uint32_t dwSourceLow, dwSourceHigh, dwLinkNumber;
    int nMediaType;
    uint32_t dwState;
  };
  static std::string Name(const LinkState& link);

  bool m_bHaveCamera = false;
  uint32_t m_dwCameraState = ZEMRIX_CAMERA_STOPPED;
  uint32_t m_dwCameraRecoveries = 0;
  std::vector<LinkState> m_links;
};
