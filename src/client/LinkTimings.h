#pragma once
#include <cstdint>

// How long an endpoint gives its links, in milliseconds. The library's
// defaults; tests shorten them.
struct LinkTimings {
  uint32_t dwConnectMs = 5000;       // from the connector's start to the connect
  uint32_t dwReplyMs = 5000;         // from the connect to the reply's last byte
  uint32_t dwRelinkFirstMs = 500;    // wait before the first attempt to make a lost link again
  uint32_t dwRelinkMaxMs = 8000;     // the longest wait between such attempts
  uint32_t dwKeepAliveMs = 5000;     // between keep-alive rounds over idle connections
  uint32_t dwTickMs = 100;           // how often the endpoint looks at its deadlines
};
