#pragma once
#include <cstdint>

#include "camera/CamErrors.h"
#include "camera/CameraHealth.h"

// How soon a camera gives up on a silent stream and how it spaces its
// attempts to get frames back.
struct RecoveryLimits {
  uint32_t dwStallMs = 3000;       // no frame for this long while playing: a fault
  uint32_t dwFirstRetryMs = 500;   // between the first and the second attempt
  uint32_t dwMaxRetryMs = 8000;    // the wait doubles up to this
};

// What the camera is to do after an event.
struct RecoveryActions {
  int nReportCode = 0;      // report this fault to the receivers; 0: nothing to report
  bool bReopen = false;     // stop the play and start it again
  bool bRecovered = false;  // frames came back after a fault
};

// The rule by which a camera gets its frames back, for every kind of
// channel: a fault, or no frame for dwStallMs while playing, starts an
// incident that is reported once; the play is then opened again at once
// and, while no frame comes, again after dwFirstRetryMs, twice that, and so
// on up to dwMaxRetryMs. The first frame ends the incident.
//
// Pure: the caller passes the time (a millisecond tick count, which may
// wrap) and carries out the actions; it serialises the calls.
class CameraRecovery {
 public:
  // The code reported when frames stop without a fault.
  static constexpr int kStallCode = ERR_CAM_NO_DATA;

  explicit CameraRecovery(const RecoveryLimits& limits = RecoveryLimits()) : m_limits(limits) {}

  // The play was started (first receiver, a reopen, a restart) and succeeded.
  RecoveryActions Opened(uint32_t nowMs);
  // Starting the play failed with `code`.
  RecoveryActions OpenFailed(int code, uint32_t nowMs);
  RecoveryActions Frame(uint32_t nowMs);
  RecoveryActions Fault(int code, uint32_t nowMs);
  // Called often (a tenth of a second or so): the watchdog and the retries.
  RecoveryActions Tick(uint32_t nowMs);
  // The play was stopped for good (nobody wants frames).
  void Stopped();
  // The play was stopped to be started again by the caller: no attempt of
  // this rule's own until Opened or OpenFailed.
  void Restarting();

  CameraHealth Health(uint32_t nowMs) const;

 private:
  enum class Phase { kStopped, kPlaying, kIncident, kRestarting };

  RecoveryActions BeginIncident(int code, uint32_t nowMs);
  uint32_t RetryDelayMs() const;

  const RecoveryLimits m_limits;
  Phase m_phase = Phase::kStopped;
  bool m_bAttemptFailed = false;  // in an incident: the last attempt did not open the play
  uint32_t m_dwLastFrameMs = 0;   // playing: the last frame, or the start
  uint32_t m_dwRetryAtMs = 0;     // in an incident: the next attempt
  uint32_t m_dwAttempts = 0;      // attempts in this incident
  uint32_t m_dwRecoveries = 0;
};
