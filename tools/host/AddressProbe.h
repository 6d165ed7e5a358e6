#pragma once
// Why the host cannot reach an address, found by resolving its name and
// connecting to it once, for messages that name the cause.
#include <chrono>
#include <string>

// "name does not resolve", "connection refused", "unreachable", "timed out"
// or the system's own words; empty when a connection was made.
std::string ProbeTcp(const std::string& host, int port, std::chrono::milliseconds timeout);
