#pragma once
#include <cstdint>

// How an RTSP device reaches its cameras.
struct RtspOptions {
  bool bUdp = false;                // RTP over UDP instead of inside the RTSP connection
  uint32_t dwOpenTimeoutMs = 5000;  // connecting, logging in and reading the stream's parameters
  uint32_t dwDataTimeoutMs = 5000;  // no frame for this long: the stream is lost
  uint32_t dwRetryFirstMs = 1000;   // the first wait before getting a lost stream back
  uint32_t dwRetryMaxMs = 16000;    // the longest wait between attempts
};
