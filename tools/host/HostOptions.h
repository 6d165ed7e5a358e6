#pragma once
// Command line of zemrix-host: what to bridge, where to, and for how long.
#include <string>
#include <vector>

#include "ToolCli.h"

struct HostOptions {
  std::string device;  // one of SupportedDeviceTypes()
  std::string address;
  int port = 0;        // with --sim-media, 0 is the device type's usual port
  std::string user;
  std::string password;
  int channel = 1;
  std::string room = "1@zemrix";
  std::string id;        // HIGH-LOW, hexadecimal
  std::string sourceId;  // of the video link; the host's own id when empty
  std::string serverHost;  // IPv6 without its brackets
  int serverPort = 0;
  int videoConnections = 1;  // parallel connections of the one video link
  int audioLinks = 0;
  int linkNumber = 1;
  int durationSeconds = 0;  // 0: until Ctrl-C
  std::vector<int> ptz;       // sent once the first second has passed
  std::string statsCsv;       // a line of figures a second goes here
  std::string simMedia;  // clip a simulated device at address:port streams
  int simWidth = 704;
  int simHeight = 576;
  int simFrameRate = 25;
};

// Reads argv into `options`: run, or exit with the outcome's text and status
// (help, version, or bad usage with a message naming the option and why).
CliOutcome ParseHostOptions(int argc, const char* const* argv, HostOptions* options);

// A HIGH-LOW identifier of one to eight hexadecimal digits each.
bool IsIdentifierText(const std::string& text);
