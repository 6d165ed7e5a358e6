#include "HostOptions.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseInt(const std::string& text, long low, long high, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

bool IsHexGroup(const std::string& text) {
  if (text.empty() || text.size() > 8) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool ParseHostPort(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  *host = text.substr(0, colon);
  return ParseInt(text.substr(colon + 1), 1, 65535, port);
}

bool ParsePtz(const std::string& text, std::vector<int>* commands) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    int command = 0;
    if (!ParseInt(text.substr(start, comma - start), 0, 0x7FFFFFFF, &command)) return false;
    commands->push_back(command);
    start = comma + 1;
  }
  return !commands->empty();
}

bool ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x), 16, 8192, width) &&
         ParseInt(text.substr(x + 1), 16, 8192, height);
}

// Applies one option with its value; false with `error` set when it is bad.
bool Apply(const std::string& name, const std::string& value, HostOptions* o, std::string* error) {
  bool ok = true;
  if (name == "--device") o->device = value;
  else if (name == "--address") o->address = value;
  else if (name == "--port") ok = ParseInt(value, 0, 65535, &o->port);
  else if (name == "--user") o->user = value;
  else if (name == "--password") o->password = value;
  else if (name == "--password-env") {
    const char* secret = std::getenv(value.c_str());
    ok = secret != nullptr;
    if (ok) o->password = secret;
  } else if (name == "--channel") ok = ParseInt(value, 0, 65535, &o->channel);
  else if (name == "--room") o->room = value;
  else if (name == "--id") ok = IsIdentifierText(o->id = value);
  else if (name == "--source-id") ok = IsIdentifierText(o->sourceId = value);
  else if (name == "--server") ok = ParseHostPort(value, &o->serverHost, &o->serverPort);
  else if (name == "--video-links") ok = ParseInt(value, 0, 64, &o->videoLinks);
  else if (name == "--audio-links") ok = ParseInt(value, 0, 16, &o->audioLinks);
  else if (name == "--link-number") ok = ParseInt(value, 0, 0x7FFFFFFF, &o->linkNumber);
  else if (name == "--duration") ok = ParseInt(value, 0, 24 * 3600, &o->durationSeconds);
  else if (name == "--ptz") ok = ParsePtz(value, &o->ptz);
  else if (name == "--stats-csv") o->statsCsv = value;
  else if (name == "--sim-media") o->simMedia = value;
  else if (name == "--sim-size") ok = ParseSize(value, &o->simWidth, &o->simHeight);
  else if (name == "--sim-fps") ok = ParseInt(value, 1, 120, &o->simFrameRate);
  else {
    *error = "unknown option " + name;
    return false;
  }
  if (!ok) *error = name == "--password-env" ? "the environment has no variable " + value
                                             : "bad value for " + name + ": '" + value + "'";
  return ok;
}

}  // namespace

bool IsIdentifierText(const std::string& text) {
  size_t minus = text.find('-');
  return minus != std::string::npos && IsHexGroup(text.substr(0, minus)) && IsHexGroup(text.substr(minus + 1));
}

bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) {
      *error = name.rfind("--", 0) == 0 ? "missing value for " + name : "unexpected argument " + name;
      return false;
    }
    if (!Apply(name, argv[++i], options, error)) return false;
  }
  const char* missing = options->device.empty()       ? "--device"
                        : options->address.empty()    ? "--address"
                        : options->id.empty()         ? "--id"
                        : options->serverHost.empty() ? "--server"
                                                      : nullptr;
  if (missing) {
    *error = std::string("missing ") + missing;
    return false;
  }
  if (options->videoLinks + options->audioLinks == 0) {
    *error = "no links: give --video-links or --audio-links";
    return false;
  }
  return true;
}

const char* HostUsage() {
  return "usage: zemrix-host --device hkdvr|IPCam|rtsp --address A --port P --user U\n"
         "         (--password W | --password-env VAR) --channel N\n"
         "         --id HIGH-LOW --server HOST:PORT [--room TEXT]\n"
         "         [--video-links N] [--source-id HIGH-LOW] [--audio-links N] [--link-number N]\n"
         "         [--duration S] [--ptz CMD[,CMD...]] [--stats-csv FILE]\n"
         "         [--sim-media CLIP [--sim-size WxH] [--sim-fps N]]\n"
         "Bridges one camera into a conference through the media server until\n"
         "--duration seconds have passed or Ctrl-C; streaming starts once the video\n"
         "links are up (at most 5 s after they are made). --sim-media describes a simulated\n"
         "device at the given address, port and credentials that streams CLIP\n"
         "(H.264 Annex B), for use with the vendor SDK stand-ins.\n";
}
