/*
 * Checks the rule that decides when a camera fault is reported and when its play is opened again.
 * The rule is handed the time as an argument, so the scripts need no clock, thread or camera.
 * Small builder functions pack an event and its expected outcome into a step, and one
 * parameterised test replays the steps of a case on a single rule object, comparing report, reopen
 * request and state after each. A separate test covers the remaining wait and a lower retry limit.
 */
#include "camera/CameraRecovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One event at a time in simulated milliseconds, and what the rule asks for
// after it.
struct Step {
  enum Kind { kOpened, kOpenFailed, kFrame, kFault, kTick, kRestarting, kStopped } kind;
  // Passed as the current time to the event and to the Health call after it. Restarting and
  // Stopped take no time, so for them it only reaches Health.
  uint32_t dwAtMs;
  int nCode;             // of kOpenFailed and kFault
  // Not always an echo of nCode: a tick that finds the frames overdue reports -4 by itself, and a
  // repeated fault within an incident reports 0.
  int nReport;           // the code the rule asks to report, 0 none
  bool bReopen;
  uint32_t dwState;      // CAMERA_STATE_* afterwards
};

constexpr uint32_t kStop = CAMERA_STATE_STOPPED, kPlay = CAMERA_STATE_PLAYING, kStall = CAMERA_STATE_STALLED,
                   kRetry = CAMERA_STATE_RECONNECTING;

// The default fits a start outside an incident. Within one, pass kStall, because opening alone
// does not end the incident; the first frame does.
Step Opened(uint32_t at, uint32_t state = kPlay) { return {Step::kOpened, at, 0, 0, false, state}; }
Step OpenFailed(uint32_t at, int code, int report, uint32_t state = kRetry) {
  return {Step::kOpenFailed, at, code, report, false, state};
}
Step Frame(uint32_t at, uint32_t state = kPlay) { return {Step::kFrame, at, 0, 0, false, state}; }
// The state has no default because it depends on the history: kStall for the fault that begins an
// incident, kRetry for a further one, kStop when nothing was started.
Step Fault(uint32_t at, int code, int report, uint32_t state) { return {Step::kFault, at, code, report, false, state}; }
Step Tick(uint32_t at, uint32_t state, bool reopen = false, int report = 0) {
  return {Step::kTick, at, 0, report, reopen, state};
}
Step Restarting(uint32_t at) { return {Step::kRestarting, at, 0, 0, false, kRetry}; }
Step Stopped(uint32_t at) { return {Step::kStopped, at, 0, 0, false, kStop}; }

struct Case {
  // Becomes the suffix of the test name, so it must be unique and hold only characters that
  // GoogleTest accepts there.
  std::string name;
  std::vector<Step> steps;
  // Counts incidents that ended with a frame. One ended by Stopped, or still open after the last
  // step, adds nothing.
  uint32_t dwRecoveries;  // at the end
};

class CameraRecoveryTest : public ::testing::TestWithParam<Case> {};

TEST_P(CameraRecoveryTest, FollowsTheRule) {
  CameraRecovery recovery;
  // The rule object lives through the whole case, so a step depends on those before it. Steps run
  // in list order, even where a time is earlier than the one before.
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " at " << step.dwAtMs);
    // Restarting and Stopped leave this at its defaults, which must equal the 0 and false that
    // their builders expect.
    RecoveryActions actions;
    switch (step.kind) {
      case Step::kOpened: actions = recovery.Opened(step.dwAtMs); break;
      case Step::kOpenFailed: actions = recovery.OpenFailed(step.nCode, step.dwAtMs); break;
      case Step::kFrame: actions = recovery.Frame(step.dwAtMs); break;
      case Step::kFault: actions = recovery.Fault(step.nCode, step.dwAtMs); break;
      case Step::kTick: actions = recovery.Tick(step.dwAtMs); break;
      case Step::kRestarting: recovery.Restarting(); break;
      case Step::kStopped: recovery.Stopped(); break;
    }
    EXPECT_EQ(actions.nReportCode, step.nReport);
    EXPECT_EQ(actions.bReopen, step.bReopen);
    EXPECT_EQ(recovery.Health(step.dwAtMs).state, step.dwState);
  }
  // The time given here does not matter, as only the recovery count is read.
  EXPECT_EQ(recovery.Health(0).recoveries, GetParam().dwRecoveries);
}

// Times sit on both sides of a limit. With failures at 0, 500, 1500, 3500, 7500 and 15500 the
// waits are 500, 1000, 2000, 4000, 8000 and 8000 ms, so a tick at 23499 asks for nothing and one
// at 23500 reopens. In the wrap case the last frame is 256 ms before zero, and 0xAB8 is 2744,
// which makes exactly 3000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraRecoveryTest,
    ::testing::Values(
        Case{"FramesKeepTheWatchdogQuiet",
             {Opened(0), Tick(2999, kPlay), Frame(2000), Tick(4999, kPlay), Frame(4999), Tick(7998, kPlay)},
             0},
        Case{"ThreeSecondsWithoutAFrameAreReportedOnceAndReopenedAtOnce",
             {Opened(0), Frame(100), Tick(3099, kPlay), Tick(3100, kStall, true, -4), Tick(3200, kStall),
              Opened(3200, kStall), Tick(3599, kStall), Frame(3400)},
             1},
        Case{"AFaultIsReportedOncePerIncidentAndEndsWithTheFirstFrame",
             {Opened(0), Frame(10), Fault(20, -9, -9, kStall), Fault(21, -9, 0, kRetry), Fault(22, -10, 0, kRetry),
              Tick(100, kRetry, true), Opened(100, kStall), Fault(110, -9, 0, kRetry), Frame(700),
              Fault(800, -9, -9, kStall)},
             1},
        Case{"AttemptsBackOffFromHalfASecondDoublingToEight",
             {Opened(0), Fault(0, -10, -10, kStall), Tick(0, kStall, true), OpenFailed(0, -14, 0),
              Tick(499, kRetry), Tick(500, kRetry, true), OpenFailed(500, -14, 0),
              Tick(1499, kRetry), Tick(1500, kRetry, true), OpenFailed(1500, -14, 0),
              Tick(3499, kRetry), Tick(3500, kRetry, true), OpenFailed(3500, -14, 0),
              Tick(7499, kRetry), Tick(7500, kRetry, true), OpenFailed(7500, -14, 0),
              Tick(15499, kRetry), Tick(15500, kRetry, true), OpenFailed(15500, -14, 0),
              Tick(23499, kRetry), Tick(23500, kRetry, true), Opened(23500, kStall), Frame(23540),
              Tick(26539, kPlay)},
             1},
        Case{"AnOpenedPlayThatBringsNoFrameIsOpenedAgainInTurn",
             {Opened(0), Fault(0, -10, -10, kStall), Tick(0, kStall, true), Opened(0, kStall),
              Tick(499, kStall), Tick(500, kStall, true), Opened(500, kStall), Tick(1500, kStall, true)},
             0},
        Case{"AFailedFirstStartIsReportedAndRetried",
             {OpenFailed(0, -14, -14), Tick(499, kRetry), Tick(500, kRetry, true), OpenFailed(500, -14, 0),
              Tick(1500, kRetry, true), Opened(1500, kStall), Frame(1540)},
             1},
        Case{"TheBackOffStartsAfreshAfterARecovery",
             {Opened(0), Fault(0, -10, -10, kStall), Tick(0, kStall, true), OpenFailed(0, -14, 0),
              Tick(500, kRetry, true), Opened(500, kStall), Frame(600), Fault(700, -10, -10, kStall),
              Tick(700, kStall, true), OpenFailed(700, -14, 0), Tick(1200, kRetry, true)},
             1},
        Case{"NothingHappensWhileStopped",
             {Fault(0, -10, 0, kStop), Tick(10000, kStop), Frame(10001, kStop), Tick(20000, kStop)}, 0},
        Case{"StoppingEndsAnIncident",
             {Opened(0), Fault(0, -10, -10, kStall), Stopped(1), Tick(2, kStop), Opened(5000), Frame(5001)}, 0},
        // A restart from every state: the rule waits for its outcome, and a
        // failed restart is a new incident unless one is already open.
        Case{"RestartWhilePlaying",
             {Opened(0), Frame(1), Restarting(10), Tick(5000, kRetry), Fault(5001, -10, 0, kRetry),
              Opened(6000), Frame(6040)},
             0},
        Case{"RestartWhileStopped", {Restarting(0), Tick(5000, kRetry), OpenFailed(6000, -1024, -1024)}, 0},
        Case{"RestartInAnIncident",
             {Opened(0), Fault(0, -10, -10, kStall), Restarting(10), Tick(5000, kRetry),
              OpenFailed(6000, -1024, -1024), Tick(6500, kRetry, true), Opened(6500, kStall), Frame(6540)},
             1},
        Case{"RestartAfterAFailedRestart",
             {Restarting(0), OpenFailed(1000, -1024, -1024), Restarting(1100), Tick(1600, kRetry),
              Opened(2100), Frame(2140)},
             0},
        Case{"TheTickCountMayWrap",
             {Opened(0xFFFFFF00u), Frame(0xFFFFFF00u), Tick(0x00000000u, kPlay), Tick(0x00000AB7u, kPlay),
              Tick(0x00000AB8u, kStall, true, -4)},
             0}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(CameraRecoveryHealth, TellsTheWaitUntilTheNextAttempt) {
  CameraRecovery recovery;
  (void)recovery.OpenFailed(-14, 1000);
  // The failure at 1000 sets the next attempt for 1500, which leaves 400 ms at 1100.
  EXPECT_EQ(recovery.Health(1100).retryMs, 400u);
  // Once the attempt is due the wait stays at 0; an unsigned subtraction of 1600 from 1500 would
  // give a huge number.
  EXPECT_EQ(recovery.Health(1600).retryMs, 0u);
  RecoveryLimits rtsp;
  rtsp.dwMaxRetryMs = 500;
  CameraRecovery capped(rtsp);
  (void)capped.OpenFailed(-4, 0);
  // Each failure sets up the next attempt 500 ms later. Without the lower limit the second wait
  // would double to 1000 ms, and the tick at 1000 would not ask to reopen.
  for (uint32_t at = 500; at <= 5000; at += 500) {
    SCOPED_TRACE(at);
    EXPECT_TRUE(capped.Tick(at).bReopen);
    (void)capped.OpenFailed(-4, at);
  }
}

}  // namespace
