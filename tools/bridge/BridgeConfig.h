#pragma once
// The bridge's configuration file (TOML): the media server and room, the
// HTTP endpoint, and the cameras with their links. Secrets come from an
// environment variable or a file; inline ones only under a key that says
// "unsafe". Every mistake is reported with file, line and key.
#include <map>
#include <string>
#include <vector>

struct SimulatedMedia {
  std::string clip;  // empty: the camera is a real device
  int width = 704;
  int height = 576;
  int frameRate = 25;

  bool operator==(const SimulatedMedia& o) const;
};

struct CameraConfig {
  std::string name;  // unique; used in URLs and metric labels
  std::string device;
  std::string address;
  int port = 0;
  std::string user;
  std::string password;  // resolved from password_env, password_file or password_unsafe
  int channel = 1;
  std::string id;        // HIGH-LOW, hexadecimal
  std::string sourceId;  // of the video link; the camera's id when empty
  int linkNumber = 1;
  int videoConnections = 1;
  std::vector<int> audioSlots;
  std::map<std::string, int> ptzPresets;  // preset name to command number
  SimulatedMedia sim;

  // Settings of the bridge the camera's facade depends on, copied in so that
  // a change of them restarts it.
  std::string room;
  std::string serverHost;
  int serverPort = 0;

  bool operator==(const CameraConfig& o) const;
  bool operator!=(const CameraConfig& o) const { return !(*this == o); }
};

struct HttpConfig {
  std::string host = "127.0.0.1";  // loopback unless the file says otherwise
  int port = 8480;                 // 0: any free port
  std::string token;  // empty: the control requests are refused
};

struct BridgeConfig {
  HttpConfig http;
  std::vector<CameraConfig> cameras;
};

// One mistake: where it is and what is wrong. Prints as FILE:LINE: KEY: TEXT.
struct ConfigError {
  std::string file;
  int line = 0;
  std::string key;
  std::string text;

  std::string ToString() const;
};

// Reads `path`; true when it has no mistake. Otherwise `errors` has every
// one found and `config` is unspecified.
bool LoadBridgeConfig(const std::string& path, BridgeConfig* config, std::vector<ConfigError>* errors);
