#pragma once
// The fault storm: link attempts, one facade each, against servers that
// refuse the connection, reject the link, reset before the reply, send
// garbage after it, or reset after it, picked at random. Each attempt must
// end the way its fault is handled: the three that keep the link from being
// made report ERR_LINK_RETRIES once after three tries; the two that come
// after a made link are reported once with ERR_LINK_LOST, and the link is
// made again.
#include <cstdint>
#include <string>
#include <vector>

struct StormFigures {
  uint64_t qwAttempts[5] = {0, 0, 0, 0, 0};  // by fault, in the order of FaultName
  std::vector<std::string> wrong;            // attempts that took another path
};

const char* StormFaultName(int fault);
// Starts the library and the DVR simulation; once per process.
bool StartStormSystem();
// `attempts` attempts with faults drawn from `seed`; needs the library and
// the DVR simulation started (a DVR is added here). Attempts run one after
// another.
StormFigures RunFaultStorm(int attempts, uint32_t seed);
