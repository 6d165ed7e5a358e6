#pragma once
#include <cstdint>
#include <string>

// A device's place on the network: IPv4 address as inet_addr gives it
// (network byte order) and port. Tables order keys by address, then port,
// then name.
struct DevKey {
  uint32_t dwAddress = 0;
  uint16_t wPort = 0;
  // What the address alone does not tell (an RTSP camera's host name and
  // stream path); empty for the vendor devices.
  std::string strName;
};

inline bool operator==(const DevKey& a, const DevKey& b) {
  return a.dwAddress == b.dwAddress && a.wPort == b.wPort && a.strName == b.strName;
}
inline bool operator!=(const DevKey& a, const DevKey& b) { return !(a == b); }
inline bool operator<(const DevKey& a, const DevKey& b) {
  if (a.dwAddress != b.dwAddress) return a.dwAddress < b.dwAddress;
  if (a.wPort != b.wPort) return a.wPort < b.wPort;
  return a.strName < b.strName;
}
