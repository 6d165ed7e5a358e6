#pragma once
#include <cstdint>

// What a camera is doing, as the host may read it.
enum CameraState : uint32_t {
  CAMERA_STATE_STOPPED = 0,       // nobody wants frames
  CAMERA_STATE_PLAYING = 1,       // frames flow
  CAMERA_STATE_STALLED = 2,       // a fault or silence was seen; the play is being opened again
  CAMERA_STATE_RECONNECTING = 3,  // opening the play failed; the next attempt waits its turn
};

struct CameraHealth {
  uint32_t state;       // a CameraState
  uint32_t retryMs;     // how long until the next attempt to get frames back; 0 when none is due
  uint32_t recoveries;  // how often frames came back after a fault or silence
};
