/*
 * Turns a TOML file into a BridgeConfig, or into a list of mistakes with their lines.
 * LoadBridgeConfig parses the file and passes one ConfigReader through the functions for the
 * server, http and camera tables; they share its error list and carry on after a mistake, so one
 * run can report many. A syntax error ends the load at once, as there is no tree to read. The
 * server table comes before the cameras, because its values are copied into them. The comparison
 * operators at the end tell whether a camera's settings changed between two loads.
 */
#include "BridgeConfig.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include <toml++/toml.h>

namespace {

// Matched exactly, case included. The message in ReadCamera spells out the same names, so the two
// change together.
const std::set<std::string> kDeviceTypes = {"hkdvr", "IPCam", "rtsp", "rtsp-udp"};

// One to eight hexadecimal digits, which is what fits in 32 bits. The cast matters because
// isxdigit is undefined for the negative values a plain char can hold.
bool IsHexGroup(const std::string& text) {
  if (text.empty() || text.size() > 8) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Splits at the first minus, and both halves must be hex groups: "1A-2" passes, "-5" has an empty
// half, and "1-2-3" fails because "2-3" is no hex group.
bool IsIdentifier(const std::string& text) {
  size_t minus = text.find('-');
  return minus != std::string::npos && IsHexGroup(text.substr(0, minus)) && IsHexGroup(text.substr(minus + 1));
}

// Names appear in URLs and metric labels unescaped.
bool IsCameraName(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// Reads one file's tables, collecting every mistake with its place.
class ConfigReader {
 public:
  // m_dir is built from m_path, as `path` has been moved from by then. The error list is borrowed
  // and must outlive the reader.
  ConfigReader(std::string path, std::vector<ConfigError>* errors)
      : m_path(std::move(path)), m_dir(std::filesystem::path(m_path).parent_path()), m_errors(errors) {}

  void Fail(const toml::node& at, const std::string& key, const std::string& text) {
    Fail(static_cast<int>(at.source().begin.line), key, text);
  }
  void Fail(int line, const std::string& key, const std::string& text) {
    m_errors->push_back({m_path, line, key, text});
  }

  // Keys of `table` outside `known` are mistakes (a misspelt key would
  // otherwise be ignored silently).
  void CheckKeys(const toml::table& table, const std::string& prefix, const std::set<std::string>& known) {
    for (auto&& [key, value] : table)
      if (known.count(std::string(key.str())) == 0)
        Fail(static_cast<int>(key.source().begin.line), prefix + std::string(key.str()), "unknown key");
  }

  // Returns true only if *out was set. A missing key is no mistake here and leaves the default in
  // *out; a value of another type is reported.
  bool String(const toml::table& t, const std::string& prefix, const char* key, std::string* out) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return false;
    if (!node->is_string()) {
      Fail(*node, prefix + key, "must be a string");
      return false;
    }
    *out = node->as_string()->get();
    return true;
  }

  // String fails for a missing key and for a wrong type, but has already reported the second, so
  // only the first is added here. It has no line of its own and gets the table's.
  void Required(const toml::table& t, const std::string& prefix, const char* key, std::string* out) {
    if (!String(t, prefix, key, out) && t.get(key) == nullptr)
      Fail(static_cast<int>(t.source().begin.line), prefix + key, "missing");
  }

  // An absent key keeps the default. Both bounds are allowed values, and a float such as 5.0 is
  // refused rather than converted.
  void Int(const toml::table& t, const std::string& prefix, const char* key, long low, long high, int* out) {
    const toml::node* node = t.get(key);
    if (node == nullptr) return;
    // The type test has to come first: as_integer() gives null for other types.
    if (!node->is_integer() || node->as_integer()->get() < low || node->as_integer()->get() > high) {
      Fail(*node, prefix + key, "must be an integer from " + std::to_string(low) + " to " + std::to_string(high));
      return;
    }
    *out = static_cast<int>(node->as_integer()->get());
  }

  // NAME_env, NAME_file or NAME_unsafe (inline, readable by anyone who reads
  // the file): at most one of them.
  void Secret(const toml::table& t, const std::string& prefix, const std::string& name, std::string* out) {
    const std::string env = name + "_env", file = name + "_file", unsafe = name + "_unsafe";
    // Counts the keys whatever their type, so a mistyped one still clashes with a second one.
    int given = (t.get(env) ? 1 : 0) + (t.get(file) ? 1 : 0) + (t.get(unsafe) ? 1 : 0);
    if (given > 1) {
      Fail(static_cast<int>(t.source().begin.line), prefix + name, "give one of " + env + ", " + file + ", " + unsafe);
      return;
    }
    std::string value;
    // If a key is present but not a string, String reports it and the chain moves on. The other
    // keys are then absent, so no second mistake follows. With none of the three given, *out stays
    // as it was.
    if (String(t, prefix, env.c_str(), &value)) {
      const char* secret = std::getenv(value.c_str());
      if (secret == nullptr) Fail(*t.get(env), prefix + env, "the environment has no variable " + value);
      else *out = secret;
    } else if (String(t, prefix, file.c_str(), &value)) {
      if (!ReadSecretFile(Resolve(value), out)) Fail(*t.get(file), prefix + file, "cannot read " + value);
    } else {
      String(t, prefix, unsafe.c_str(), out);
    }
  }

  // Relative to the file's folder.
  std::string Resolve(const std::string& path) const {
    // An empty path stays empty, as joining it would name the folder itself. With a file in
    // /etc/bridge, "cam.txt" becomes /etc/bridge/cam.txt.
    return path.empty() || std::filesystem::path(path).is_absolute() ? path : (m_dir / path).string();
  }

  const std::string& Path() const { return m_path; }

 private:
  // The file's first line, without its line end.
  static bool ReadSecretFile(const std::string& path, std::string* out) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, *out);
    // getline drops only the '\n', so a file with Windows line ends would leave a '\r' at the end
    // of the secret.
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return true;
  }

  // Stays ahead of m_dir: members are initialised in this order, and m_dir reads it.
  std::string m_path;
  std::filesystem::path m_dir;
  std::vector<ConfigError>* m_errors;
};

// Port 0 stands for "no valid address read", and the room keeps its default if the file names
// none.
struct ServerSettings {
  std::string host;
  int port = 0;
  std::string room = "1@zemrix";
};

// Splits at the last colon, so "[::1]:80" gives the host "[::1]", brackets included. The outputs
// are written only on success.
bool ParseHostPort(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  char* end = nullptr;
  long value = std::strtol(text.c_str() + colon + 1, &end, 10);
  // A number too large for long comes back as the largest long, so the range test refuses it too.
  if (*end != '\0' || value < 0 || value > 65535) return false;
  *host = text.substr(0, colon);
  *port = static_cast<int>(value);
  return true;
}

void ReadServer(ConfigReader& r, const toml::table& root, ServerSettings* server) {
  const toml::table* t = root["server"].as_table();
  // as_table() is null both for a missing key and for another type. The second lookup tells them
  // apart and picks the line to report: the value's own, or the root's.
  if (t == nullptr) {
    r.Fail(root.get("server") ? *root.get("server") : root, "server", root.get("server") ? "must be a table" : "missing");
    return;
  }
  r.CheckKeys(*t, "server.", {"address", "room"});
  std::string address;
  r.Required(*t, "server.", "address", &address);
  // ParseHostPort lets port 0 through, but nobody can connect to it, so it is refused here.
  if (!address.empty() && (!ParseHostPort(address, &server->host, &server->port) || server->port == 0))
    r.Fail(*t->get("address"), "server.address", "must be HOST:PORT");
  r.String(*t, "server.", "room", &server->room);
}

// The table is optional, and without it the HTTP defaults stay. Unlike server.address, the address
// here is a host alone, with the port under its own key.
void ReadHttp(ConfigReader& r, const toml::table& root, HttpConfig* http) {
  const toml::node* node = root.get("http");
  if (node == nullptr) return;
  const toml::table* t = node->as_table();
  if (t == nullptr) return r.Fail(*node, "http", "must be a table");
  r.CheckKeys(*t, "http.", {"address", "port", "token_env", "token_file", "token_unsafe"});
  r.String(*t, "http.", "address", &http->host);
  r.Int(*t, "http.", "port", 0, 65535, &http->port);
  r.Secret(*t, "http.", "token", &http->token);
}

// Reads number, 'x', number, and then wants nothing more: "640x480" passes, while "640x480p"
// leaves a "p" and fails. Both sides run from 16 to 8192.
bool ParseSize(const std::string& text, int* width, int* height) {
  std::istringstream in(text);
  char x = 0;
  std::string rest;
  return (in >> *width >> x) && x == 'x' && (in >> *height) && !(in >> rest) && *width >= 16 && *height >= 16 &&
         *width <= 8192 && *height <= 8192;
}

// Needs c->device filled in already, since only two device types can be simulated.
void ReadSimulation(ConfigReader& r, const toml::table& t, const std::string& prefix, CameraConfig* c) {
  if (r.String(t, prefix, "sim_media", &c->sim.clip)) {
    c->sim.clip = r.Resolve(c->sim.clip);
    // Opened once just to report an unreadable clip at load time, with its line, rather than when
    // the camera starts.
    if (!std::ifstream(c->sim.clip)) r.Fail(*t.get("sim_media"), prefix + "sim_media", "cannot read " + c->sim.clip);
  }
  std::string size;
  if (r.String(t, prefix, "sim_size", &size) && !ParseSize(size, &c->sim.width, &c->sim.height))
    r.Fail(*t.get("sim_size"), prefix + "sim_size", "must be WIDTHxHEIGHT");
  r.Int(t, prefix, "sim_fps", 1, 120, &c->sim.frameRate);
  bool simulated = !c->sim.clip.empty();
  if (simulated && c->device != "hkdvr" && c->device != "IPCam")
    r.Fail(*t.get("sim_media"), prefix + "sim_media", "no simulation for device type " + c->device);
  // Without a clip these two keys would have no effect, so they are reported instead of ignored.
  for (const char* key : {"sim_size", "sim_fps"})
    if (!simulated && t.get(key)) r.Fail(*t.get(key), prefix + key, "only with sim_media");
}

void ReadLinks(ConfigReader& r, const toml::table& t, const std::string& prefix, CameraConfig* c) {
  r.Int(t, prefix, "video_connections", 0, 64, &c->videoConnections);
  r.Int(t, prefix, "link_number", 0, 0x7FFFFFFF, &c->linkNumber);
  if (r.String(t, prefix, "source_id", &c->sourceId) && !IsIdentifier(c->sourceId))
    r.Fail(*t.get("source_id"), prefix + "source_id", "must be HIGH-LOW, hexadecimal");
  if (const toml::node* node = t.get("audio_slots")) {
    const toml::array* slots = node->as_array();
    if (slots == nullptr) return r.Fail(*node, prefix + "audio_slots", "must be an array of slot numbers");
    std::set<int> seen;
    for (const toml::node& slot : *slots) {
      auto value = slot.value<int64_t>();
      // The type is tested first because `value` may be empty for other types. insert() reports a
      // repeat through `second`: [3, 3, 16] keeps one 3 and gives two mistakes.
      if (!slot.is_integer() || *value < 0 || *value > 15 || !seen.insert(static_cast<int>(*value)).second)
        r.Fail(slot, prefix + "audio_slots", "slots are distinct integers from 0 to 15");
      else c->audioSlots.push_back(static_cast<int>(*value));
    }
  }
  // Zero video connections are fine as long as there is an audio slot, and the other way round.
  if (c->videoConnections + c->audioSlots.size() == 0)
    r.Fail(static_cast<int>(t.source().begin.line), prefix + "video_connections", "the camera has no links");
}

void ReadPtz(ConfigReader& r, const toml::table& t, const std::string& prefix, CameraConfig* c) {
  const toml::node* node = t.get("ptz");
  if (node == nullptr) return;
  const toml::table* presets = node->as_table();
  if (presets == nullptr) return r.Fail(*node, prefix + "ptz", "must be a table of preset names to commands");
  // Preset names are free, so there is no CheckKeys here; only the command numbers are checked,
  // and a bad one is left out.
  for (auto&& [key, value] : *presets) {
    if (!value.is_integer() || value.as_integer()->get() < 0 || value.as_integer()->get() > 0x7FFFFFFF)
      r.Fail(value, prefix + "ptz." + std::string(key.str()), "must be a command number");
    else c->ptzPresets[std::string(key.str())] = static_cast<int>(value.as_integer()->get());
  }
}

// Returns a camera even when it has mistakes, filled as far as its values were valid.
CameraConfig ReadCamera(ConfigReader& r, const toml::table& t, const std::string& prefix) {
  // A key read anywhere below, helpers included, has to be listed here as well, or a correct file
  // is told that it is unknown.
  r.CheckKeys(t, prefix, {"name", "device", "address", "port", "user", "password_env", "password_file",
                          "password_unsafe", "channel", "id", "source_id", "link_number", "video_connections",
                          "audio_slots", "ptz", "sim_media", "sim_size", "sim_fps"});
  CameraConfig c;
  r.Required(t, prefix, "name", &c.name);
  // Asks for a string first, so that a missing or mistyped name is not reported twice. An empty
  // one is present and is refused here.
  if (t.get("name") && t.get("name")->is_string() && !IsCameraName(c.name))
    r.Fail(*t.get("name"), prefix + "name", "letters, digits, - and _ only (at most 64)");
  r.Required(t, prefix, "device", &c.device);
  if (!c.device.empty() && kDeviceTypes.count(c.device) == 0)
    r.Fail(*t.get("device"), prefix + "device", "must be hkdvr, IPCam, rtsp or rtsp-udp");
  r.Required(t, prefix, "address", &c.address);
  r.Int(t, prefix, "port", 0, 65535, &c.port);
  r.String(t, prefix, "user", &c.user);
  r.Secret(t, prefix, "password", &c.password);
  r.Int(t, prefix, "channel", 0, 65535, &c.channel);
  r.Required(t, prefix, "id", &c.id);
  if (t.get("id") && t.get("id")->is_string() && !IsIdentifier(c.id))
    r.Fail(*t.get("id"), prefix + "id", "must be HIGH-LOW, hexadecimal");
  ReadLinks(r, t, prefix, &c);
  ReadPtz(r, t, prefix, &c);
  // Comes after the device type has been read, which it checks.
  ReadSimulation(r, t, prefix, &c);
  return c;
}

void ReadCameras(ConfigReader& r, const toml::table& root, const ServerSettings& server, BridgeConfig* config) {
  const toml::node* node = root.get("camera");
  const toml::array* cameras = node ? node->as_array() : nullptr;
  // This test is also what lets as_table() in the loop be used without a null check.
  if (cameras == nullptr || !cameras->is_array_of_tables()) {
    r.Fail(node ? *node : root, "camera", node ? "must be [[camera]] tables" : "no [[camera]] table");
    return;
  }
  std::set<std::string> names;
  for (size_t i = 0; i < cameras->size(); ++i) {
    const toml::table& t = *cameras->get(i)->as_table();
    CameraConfig c = ReadCamera(r, t, "camera[" + std::to_string(i) + "].");
    // The later of two equal names is the one reported. Empty names are skipped, or two unnamed
    // cameras would also count as a repeat.
    if (!c.name.empty() && !names.insert(c.name).second)
      r.Fail(*t.get("name"), "camera[" + std::to_string(i) + "].name", "a camera named " + c.name + " comes before");
    // With the server's values inside the camera, a change of server or room makes the cameras
    // compare unequal, just like a change of their own settings.
    c.room = server.room;
    c.serverHost = server.host;
    c.serverPort = server.port;
    config->cameras.push_back(std::move(c));
  }
}

}  // namespace

bool SimulatedMedia::operator==(const SimulatedMedia& o) const {
  return std::tie(clip, width, height, frameRate) == std::tie(o.clip, o.width, o.height, o.frameRate);
}

// A new field has to be added on both sides, at the same place; otherwise a change to it goes
// unnoticed.
bool CameraConfig::operator==(const CameraConfig& o) const {
  return std::tie(name, device, address, port, user, password, channel, id, sourceId, linkNumber, videoConnections,
                  audioSlots, ptzPresets, sim, room, serverHost, serverPort) ==
         std::tie(o.name, o.device, o.address, o.port, o.user, o.password, o.channel, o.id, o.sourceId,
                  o.linkNumber, o.videoConnections, o.audioSlots, o.ptzPresets, o.sim, o.room, o.serverHost,
                  o.serverPort);
}

// Gives, for example, "bridge.toml:12: server.address: missing". Syntax errors have no key, and
// that part is then left out.
std::string ConfigError::ToString() const {
  return file + ":" + std::to_string(line) + ": " + (key.empty() ? "" : key + ": ") + text;
}

bool LoadBridgeConfig(const std::string& path, BridgeConfig* config, std::vector<ConfigError>* errors) {
  // Both outputs are reset first, so objects used for an earlier load keep nothing of it.
  errors->clear();
  *config = BridgeConfig{};
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    errors->push_back({path, static_cast<int>(e.source().begin.line), "", std::string(e.description())});
    return false;
  }
  ConfigReader reader(path, errors);
  reader.CheckKeys(root, "", {"server", "http", "camera"});
  ServerSettings server;
  ReadServer(reader, root, &server);
  ReadHttp(reader, root, &config->http);
  ReadCameras(reader, root, server, config);
  // On false, *config may be partly filled and is not to be used.
  return errors->empty();
}
