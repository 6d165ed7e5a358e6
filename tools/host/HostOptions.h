#pragma once
// Command line of zemrix-host: what to bridge, where to, and for how long.
#include <string>
#include <vector>

struct HostOptions {
  std::string device;  // hkdvr, IPCam (or another type the library knows)
  std::string address;
  int port = 0;
  std::string user;
  std::string password;
  int channel = 1;
  std::string room = "1@zemrix";
  std::string id;        // HIGH-LOW, hexadecimal
  std::string sourceId;  // of the video link; the host's own id when empty
  std::string serverHost;
  int serverPort = 0;
  int videoLinks = 1;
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

// Reads argv into `options`. On a bad or missing argument returns false with
// a message for the user in `error`. `passwordFromEnv` is the environment's
// value of the variable named by --password-env, looked up by the caller.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error);

// The usage text.
const char* HostUsage();

// A HIGH-LOW identifier of one to eight hexadecimal digits each.
bool IsIdentifierText(const std::string& text);
