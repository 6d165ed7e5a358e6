/*
 * Reads the command line of zemrix-host into a HostOptions. Three functions add the options in
 * groups, and ParseCli runs them. Plain values are bound to their fields, while composite ones,
 * such as the server address, the picture size, the command list and passwords kept elsewhere, are
 * taken apart in their validators, which write the fields as they check. Checks that span several
 * options wait for the app's callback, after the single values have been read.
 */
#include "HostOptions.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace {

// strtol stops at the first character it cannot read, so a rest such as the "a" of "12a" shows at
// `end` and is refused. `out` is written only on success.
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
  // isxdigit is undefined for most negative values, which a plain char may hold, hence the cast.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool ParsePtz(const std::string& text, std::vector<int>* commands) {
  commands->clear();
  size_t start = 0;
  // The test is <= and not <, so that an empty text or a trailing comma yields an empty piece,
  // which ParseInt refuses. "1,22" has pieces at 0 and 2; then start is 5, past the size of 4.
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
  // Without an x the chain ends before substr would see npos. "704x576" splits at 3 into 704 and
  // 576.
  return x != std::string::npos && ParseInt(text.substr(0, x), 16, 8192, width) &&
         ParseInt(text.substr(x + 1), 16, 8192, height);
}

// A validator that reads the value with `read`, which says what is wrong.
template <typename Read>
CLI::Validator Reader(Read read) {
  // `read` returns an empty string for a good value, which is CLI11's sign of success; the empty
  // second argument keeps a validator description out of the help.
  return CLI::Validator([read](std::string& value) { return read(value); }, "");
}

std::string FirstLineOf(const std::string& path, bool* ok) {
  std::ifstream file(path);
  std::string line;
  *ok = static_cast<bool>(file) && std::getline(file, line) && !line.empty();
  // getline leaves the carriage return of a CRLF file on the line; kept, it would become part of
  // the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void AddCamera(CLI::App& app, HostOptions* o) {
  // The transform replaces the value by the list's own spelling, HKDVR by hkdvr, so later
  // comparisons of the device type can be exact.
  app.add_option("--device", o->device, "the camera's device type")
      ->required()
      ->transform(CLI::IsMember(SupportedDeviceTypes(), CLI::ignore_case));
  app.add_option("--address", o->address, "the camera's address (RTSP: host and path)")->required();
  app.add_option("--port", o->port, "the camera's port; 0: the device type's usual one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--user", o->user, "the camera's user");
  // No variable is bound: the check itself stores the password, so `o` must outlive the parse.
  auto* file = app.add_option("--password-file", "the camera's password: the first line of FILE")
                   ->type_name("FILE")
                   ->check(Reader([o](const std::string& path) {
                     bool ok = false;
                     o->password = FirstLineOf(path, &ok);
                     return ok ? std::string() : "cannot read a password from " + path;
                   }));
  auto* env = app.add_option("--password-env", "the camera's password: the value of the environment variable VAR")
                  ->type_name("VAR")
                  ->check(Reader([o](const std::string& name) {
                    const char* secret = std::getenv(name.c_str());
                    if (secret != nullptr) o->password = secret;
                    return secret != nullptr ? std::string() : "the environment has no variable " + name;
                  }));
  auto* plain = app.add_option("--password", o->password,
                               "the camera's password on the command line: unsafe, other users see it in the "
                               "process list; use --password-file or --password-env");
  // All three sources write the same password field, so no two may be given together; two calls
  // here and one below cover the three pairs.
  file->excludes(env)->excludes(plain);
  env->excludes(plain);
  app.add_option("--channel", o->channel, "the camera's channel")->capture_default_str()->check(CLI::Range(0, 65535));
}

void AddConference(CLI::App& app, HostOptions* o) {
  app.add_option("--id", o->id, "the host's own identifier, HIGH-LOW in hexadecimal")
      ->required()
      ->check(Reader([](const std::string& text) {
        return IsIdentifierText(text) ? std::string() : "'" + text + "' is not HIGH-LOW of 1-8 hex digits each";
      }));
  app.add_option("--server", "the media server, HOST:PORT or [IPV6]:PORT")
      ->required()
      ->type_name("HOST:PORT")
      ->check(Reader([o](const std::string& text) {
        return ParseHostPort(text, 1, &o->serverHost, &o->serverPort);
      }));
  app.add_option("--room", o->room, "the conference room")->capture_default_str();
  app.add_option("--video-connections,--video-links", o->videoConnections,
                 "parallel connections of the video link; 0: audio only")
      ->capture_default_str()
      ->check(CLI::Range(0, 64));
  app.add_option("--source-id", o->sourceId, "the video link's source identifier; default: --id")
      ->check(Reader([](const std::string& text) {
        return IsIdentifierText(text) ? std::string() : "'" + text + "' is not HIGH-LOW of 1-8 hex digits each";
      }));
  app.add_option("--audio-links", o->audioLinks, "audio links")->capture_default_str()->check(CLI::Range(0, 16));
  app.add_option("--link-number", o->linkNumber, "the links' number")
      ->capture_default_str()
      ->check(CLI::Range(0, 0x7FFFFFFF));
}

void AddRun(CLI::App& app, HostOptions* o) {
  app.add_option("--duration", o->durationSeconds, "seconds to run; 0: until Ctrl-C")
      ->capture_default_str()
      ->check(CLI::Range(0, 24 * 3600));
  app.add_option("--ptz", "camera commands sent once the first second has passed")
      ->type_name("CMD[,CMD...]")
      ->check(Reader([o](const std::string& text) {
        return ParsePtz(text, &o->ptz) ? std::string() : "'" + text + "' is not a list of commands";
      }));
  app.add_option("--stats-csv", o->statsCsv, "write a line of figures a second to FILE")->type_name("FILE");
  app.add_option("--sim-media", o->simMedia,
                 "describe a simulated camera of --device at --address and --port streaming CLIP "
                 "(H.264 Annex B) for the vendor SDK stand-ins")
      ->type_name("CLIP");
  // default_str only feeds the help; without the option the size is what HostOptions starts with,
  // so the two must be changed together.
  app.add_option("--sim-size", "the simulated camera's picture size")
      ->type_name("WxH")
      ->default_str("704x576")
      ->check(Reader([o](const std::string& text) {
        return ParseSize(text, &o->simWidth, &o->simHeight) ? std::string() : "'" + text + "' is not WxH, 16-8192";
      }));
  app.add_option("--sim-fps", o->simFrameRate, "the simulated camera's frame rate")
      ->capture_default_str()
      ->check(CLI::Range(1, 120));
}

// The device type's port where none is given, so that the simulated device
// and the library's open agree on it.
int UsualPort(const std::string& device) { return device == "hkdvr" ? 8000 : device == "IPCam" ? 80 : 554; }

}  // namespace

// Splits at the first minus; a second one falls into the low half and fails there, as a minus is
// no hex digit: "1-2-3" is refused.
bool IsIdentifierText(const std::string& text) {
  size_t minus = text.find('-');
  return minus != std::string::npos && IsHexGroup(text.substr(0, minus)) && IsHexGroup(text.substr(minus + 1));
}

CliOutcome ParseHostOptions(int argc, const char* const* argv, HostOptions* options) {
  CLI::App app("", "zemrix-host");
  // Has to precede the Add functions, whose options copy the defaults it sets.
  SetUpCli(app,
           "Bridges one camera into a conference through the media server until --duration seconds have "
           "passed or Ctrl-C; streaming starts once the video connections are up (at most 5 s after they are "
           "made).");
  AddCamera(app, options);
  AddConference(app, options);
  AddRun(app, options);
  // Runs once the options are parsed; a ValidationError thrown here is caught in ParseCli and
  // becomes status 2.
  app.callback([options] {
    if (options->videoConnections + options->audioLinks == 0)
      throw CLI::ValidationError("no links: give --video-connections or --audio-links");
    // Filled in here because --port and --sim-media may come in any order. An hkdvr with port 0
    // gets 8000.
    if (!options->simMedia.empty() && options->port == 0) options->port = UsualPort(options->device);
  });
  return ParseCli(app, argc, argv);
}
