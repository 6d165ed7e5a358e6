#pragma once
// The host's words for a code the library reported: the library's meaning
// for the camera's device type, and where it is known, the address and what
// keeps the host from it.
#include <string>

#include "HostOptions.h"

// "MEANING", or "MEANING (media server HOST:PORT: connection refused)" for a
// link error, "MEANING (camera at ADDRESS:PORT: ...)" for a camera error.
// Link errors and unreachable cameras are probed (a few seconds at most);
// a simulated camera is not, it has no address to connect to.
std::string ExplainError(const HostOptions& options, int code);
