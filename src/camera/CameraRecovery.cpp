/*
 * Decides when a camera reports a fault, reopens its play and counts as recovered, as a state
 * machine driven by events and ticks. A fault, a failed start or a stall enters kIncident, where
 * Tick alone asks for attempts and later failures only set m_bAttemptFailed, so one incident gives
 * one report. Opening the play does not end an incident; a frame does. Stopped and Restarting
 * leave it from outside.
 */
#include "camera/CameraRecovery.h"

namespace {

// True once `nowMs` has reached `dueMs`, across the tick count's wrap.
bool Reached(uint32_t nowMs, uint32_t dueMs) { return static_cast<int32_t>(nowMs - dueMs) >= 0; }

}  // namespace

RecoveryActions CameraRecovery::Opened(uint32_t nowMs) {
  // Counts as a frame, so that the stall time runs from the start of the play and not from a frame
  // of an earlier one.
  m_dwLastFrameMs = nowMs;
  if (m_phase == Phase::kIncident) {
    m_bAttemptFailed = false;  // opened; frames are still awaited
    return RecoveryActions();
  }
  m_phase = Phase::kPlaying;
  return RecoveryActions();
}

RecoveryActions CameraRecovery::OpenFailed(int code, uint32_t nowMs) {
  if (m_phase == Phase::kIncident) {
    m_bAttemptFailed = true;
    return RecoveryActions();
  }
  RecoveryActions actions = BeginIncident(code, nowMs);
  // This start was the first attempt; the next waits its turn.
  m_bAttemptFailed = true;
  m_dwAttempts = 1;
  // Replaces the immediate attempt set by BeginIncident: with the default limits, a start that
  // fails at 1000 is tried again at 1500.
  m_dwRetryAtMs = nowMs + RetryDelayMs();
  return actions;
}

RecoveryActions CameraRecovery::Frame(uint32_t nowMs) {
  RecoveryActions actions;
  // A late frame in kStopped or kRestarting changes no phase; it only moves the last-frame time.
  if (m_phase == Phase::kIncident) {
    m_phase = Phase::kPlaying;
    ++m_dwRecoveries;
    actions.bRecovered = true;
  }
  m_dwLastFrameMs = nowMs;
  return actions;
}

RecoveryActions CameraRecovery::Fault(int code, uint32_t nowMs) {
  if (m_phase == Phase::kIncident) {
    m_bAttemptFailed = true;  // the play that was opened again fails as well
    return RecoveryActions();
  }
  // Faults that arrive while stopped or restarting are dropped, since no play is expected to run
  // then.
  if (m_phase != Phase::kPlaying) return RecoveryActions();
  return BeginIncident(code, nowMs);
}

RecoveryActions CameraRecovery::Tick(uint32_t nowMs) {
  RecoveryActions actions;
  if (m_phase == Phase::kPlaying && Reached(nowMs, m_dwLastFrameMs + m_limits.dwStallMs))
    actions = BeginIncident(kStallCode, nowMs);
  // A stall found just above passes this test in the same tick, so the report and the first reopen
  // go out together. With default limits and the last frame at 1000, that is at 4000, followed by
  // attempts at 4500, 5500 and 7500 if ticks fall on those times.
  if (m_phase != Phase::kIncident || !Reached(nowMs, m_dwRetryAtMs)) return actions;
  ++m_dwAttempts;
  actions.bReopen = true;
  m_dwRetryAtMs = nowMs + RetryDelayMs();
  return actions;
}

void CameraRecovery::Stopped() {
  m_phase = Phase::kStopped;
  m_bAttemptFailed = false;
}

void CameraRecovery::Restarting() {
  // Outside kIncident Tick asks for no reopen, which leaves the next start to the caller.
  m_phase = Phase::kRestarting;
  m_bAttemptFailed = false;
}

CameraHealth CameraRecovery::Health(uint32_t nowMs) const {
  CameraHealth health{CAMERA_STATE_STOPPED, 0, m_dwRecoveries};
  switch (m_phase) {
    case Phase::kStopped: break;
    case Phase::kPlaying: health.state = CAMERA_STATE_PLAYING; break;
    case Phase::kRestarting: health.state = CAMERA_STATE_RECONNECTING; break;
    case Phase::kIncident:
      health.state = m_bAttemptFailed ? CAMERA_STATE_RECONNECTING : CAMERA_STATE_STALLED;
      health.retryMs = Reached(nowMs, m_dwRetryAtMs) ? 0 : m_dwRetryAtMs - nowMs;
      break;
  }
  return health;
}

RecoveryActions CameraRecovery::BeginIncident(int code, uint32_t nowMs) {
  m_phase = Phase::kIncident;
  m_bAttemptFailed = false;
  m_dwAttempts = 0;
  m_dwRetryAtMs = nowMs;  // the first attempt at the next tick
  RecoveryActions actions;
  actions.nReportCode = code;
  return actions;
}

uint32_t CameraRecovery::RetryDelayMs() const {
  // The wait after attempt n (n from 1): first × 2^(n-1), at most the limit.
  uint64_t delay = m_limits.dwFirstRetryMs;
  // Doubling stops at the limit and is done in 64 bits, so it cannot overflow. By default attempt
  // 1 gives 500, attempt 2 gives 1000, and attempt 5 and later give 8000.
  for (uint32_t i = 1; i < m_dwAttempts && delay < m_limits.dwMaxRetryMs; ++i) delay *= 2;
  return static_cast<uint32_t>(delay < m_limits.dwMaxRetryMs ? delay : m_limits.dwMaxRetryMs);
}
