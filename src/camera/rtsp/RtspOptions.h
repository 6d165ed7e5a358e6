#pragma once
#include <cstdint>

// How an RTSP device reaches its cameras.
struct RtspOptions {
  bool bUdp = false;                // RTP over UDP instead of inside the RTSP connection
  uint32_t dwOpenTimeoutMs = 5000;  // connecting, logging in and reading the stream's parameters
  uint32_t dwDataTimeoutMs = 5000;  // no frame for this long: the stream is lost
  // Attempts to get a lost stream back (the camera's recovery): a refused
  // connection costs little, so they stay close together and a server that
  // comes back is found at once.
  uint32_t dwRetryFirstMs = 250;
  uint32_t dwRetryMaxMs = 500;
};
