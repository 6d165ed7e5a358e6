#pragma once
#include <cstdint>

// A device's place on the network: IPv4 address as inet_addr gives it
// (network byte order) and port. Tables order keys by address, then port.
struct DevKey {
  uint32_t dwAddress = 0;
  uint16_t wPort = 0;
};

inline bool operator==(const DevKey& a, const DevKey& b) {
  return a.dwAddress == b.dwAddress && a.wPort == b.wPort;
}
inline bool operator!=(const DevKey& a, const DevKey& b) { return !(a == b); }
inline bool operator<(const DevKey& a, const DevKey& b) {
  return a.dwAddress != b.dwAddress ? a.dwAddress < b.dwAddress : a.wPort < b.wPort;
}
