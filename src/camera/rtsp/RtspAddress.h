#pragma once
// Where an RTSP camera's stream is: the host and path that the host gives as
// the address text ("camera.local/stream1", "192.168.1.20", optionally with
// "rtsp://" in front), the port (554 when 0) and, where the path is left
// out, the channel, which picks one of the common paths:
//
//   channel 1  /stream1   (the main stream of most cameras)
//   channel 2  /stream2   (their second, smaller stream)
//   channel 3  /live
//   channel 4  /h264
//   channel 5  /video1
//
// Credentials never appear in an address: they go into the URL for the
// RTSP client alone (RtspUrl).
#include <cstdint>
#include <string>

#include "camera/DevKey.h"

constexpr uint16_t kRtspDefaultPort = 554;

struct RtspAddress {
  std::string strHost;  // lower case
  std::string strPath;  // "/..." or empty when the channel picks it
  uint16_t wPort = kRtspDefaultPort;
};

// False when the text holds no usable host: empty, or characters other
// than letters, digits, '.', '-' and '_' (no user part, no port, no IPv6).
bool ParseRtspAddress(const char* address, int port, RtspAddress* out);

// The common path of a channel, or null when the table has none.
const char* DefaultRtspPath(int channel);

// The stream path of `address` for `channel`: its own, else the table's;
// empty when neither gives one.
std::string RtspStreamPath(const RtspAddress& address, int channel);

// "rtsp://user:password@host:port/path" for the RTSP client, the user and
// password escaped; without them when the user is empty.
std::string RtspUrl(const RtspAddress& address, const std::string& path, const std::string& user,
                    const std::string& password);

// The manager's key of an RTSP device: the host's IPv4 address where it is
// one, the port (554 for 0) and "host/path" as the name, so that every host
// name and path is a device of its own.
DevKey RtspDevKey(const char* address, int port);
