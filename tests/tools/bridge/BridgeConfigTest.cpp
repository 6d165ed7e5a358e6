#include "BridgeConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ConfigDiff.h"

namespace {

// Writes `text` to a file of this process's own and returns its path (in
// TOML as a literal string: Windows paths hold backslashes).
std::string WriteFile(const std::string& name, const std::string& text) {
  static const std::string kProcess = std::to_string(std::random_device()());
  std::string path = testing::TempDir() + "zemrix-bridge-" + kProcess + "-" + name;
  std::ofstream(path) << text;
  return path;
}

const char kServer[] = "[server]\naddress = \"127.0.0.1:9000\"\nroom = \"42@x\"\n";  // lines 1 to 3

std::string Camera(const std::string& extra = "") {
  return "[[camera]]\nname = \"lobby\"\ndevice = \"hkdvr\"\naddress = \"10.0.0.2\"\nid = \"1-2\"\n" + extra;
}

TEST(BridgeConfig, ReadsEveryKey) {
  std::string clip = WriteFile("clip.h264", "x");
  std::string secret = WriteFile("secret", "from-file\nsecond line\n");
  BridgeConfig config;
  std::vector<ConfigError> errors;
  ASSERT_TRUE(LoadBridgeConfig(
      WriteFile("every.toml",
                std::string(kServer) + "[http]\naddress = \"0.0.0.0\"\nport = 8081\ntoken_env = \"PATH\"\n" +
                    Camera("port = 8000\nuser = \"admin\"\npassword_file = '" + secret +
                           "'\nchannel = 3\nsource_id = \"a-b\"\nlink_number = 7\nvideo_connections = 2\n"
                           "audio_slots = [0, 2]\nptz = { home = 21, left = 23 }\nsim_media = '" +
                           clip + "'\nsim_size = \"352x288\"\n") +
                    "[[camera]]\nname = \"door\"\ndevice = \"rtsp\"\naddress = \"cam/stream1\"\nid = \"1-3\"\n"
                    "password_unsafe = \"inline\"\n"),
      &config, &errors))
      << errors[0].ToString();
  EXPECT_EQ(config.http.host, "0.0.0.0");
  EXPECT_EQ(config.http.port, 8081);
  EXPECT_EQ(config.http.token, std::getenv("PATH"));
  ASSERT_EQ(config.cameras.size(), 2u);
  const CameraConfig& c = config.cameras[0];
  EXPECT_EQ(c.name, "lobby");
  EXPECT_EQ(c.port, 8000);
  EXPECT_EQ(c.user, "admin");
  EXPECT_EQ(c.password, "from-file");
  EXPECT_EQ(c.channel, 3);
  EXPECT_EQ(c.sourceId, "a-b");
  EXPECT_EQ(c.linkNumber, 7);
  EXPECT_EQ(c.videoConnections, 2);
  EXPECT_EQ(c.audioSlots, (std::vector<int>{0, 2}));
  EXPECT_EQ(c.ptzPresets.at("left"), 23);
  EXPECT_EQ(c.sim.clip, clip);
  EXPECT_EQ(c.sim.width, 352);
  EXPECT_EQ(c.room, "42@x");
  EXPECT_EQ(c.serverHost, "127.0.0.1");
  EXPECT_EQ(c.serverPort, 9000);
  EXPECT_EQ(config.cameras[1].password, "inline");
  EXPECT_EQ(config.cameras[1].videoConnections, 1);  // the default
}

TEST(BridgeConfig, HttpIsOnLoopbackWithoutTokenByDefault) {
  BridgeConfig config;
  std::vector<ConfigError> errors;
  ASSERT_TRUE(LoadBridgeConfig(WriteFile("default.toml", kServer + Camera()), &config, &errors));
  EXPECT_EQ(config.http.host, "127.0.0.1");
  EXPECT_EQ(config.http.token, "");
}

// Each broken file is refused with the line and key of its mistake.
TEST(BridgeConfig, RefusesEveryMistakeWithFileLineAndKey) {
  struct Case {
    const char* what;
    std::string text;
    int line;
    const char* key;
  } cases[] = {
      {"not TOML", std::string(kServer) + "[[camera]\n", 4, ""},
      {"no server", Camera(), 1, "server"},
      {"server without port", "[server]\naddress = \"host\"\n" + Camera(), 2, "server.address"},
      {"no cameras", kServer, 1, "camera"},
      {"unknown top key", "colour = 1\n" + std::string(kServer) + Camera(), 1, "colour"},
      {"misspelt camera key", kServer + Camera("chanel = 2\n"), 9, "camera[0].chanel"},
      {"camera without name", std::string(kServer) + "[[camera]]\ndevice = \"hkdvr\"\naddress = \"a\"\nid = \"1-2\"\n",
       4, "camera[0].name"},
      {"name unfit for a URL", kServer + Camera() + "[[camera]]\nname = \"a b\"\n", 10, "camera[1].name"},
      {"unknown device", std::string(kServer) + "[[camera]]\nname = \"x\"\ndevice = \"vhs\"\naddress = \"a\"\nid = \"1-2\"\n",
       6, "camera[0].device"},
      {"port out of range", kServer + Camera("port = 70000\n"), 9, "camera[0].port"},
      {"port as text", kServer + Camera("port = \"80\"\n"), 9, "camera[0].port"},
      {"bad identifier", std::string(kServer) + "[[camera]]\nname = \"x\"\ndevice = \"hkdvr\"\naddress = \"a\"\nid = \"xyz\"\n",
       8, "camera[0].id"},
      {"two password sources", kServer + Camera("password_env = \"A\"\npassword_unsafe = \"b\"\n"), 4,
       "camera[0].password"},
      {"password variable missing", kServer + Camera("password_env = \"ZEMRIX_TEST_NO_SUCH_VARIABLE\"\n"), 9,
       "camera[0].password_env"},
      {"password file missing", kServer + Camera("password_file = \"/nonexistent/pw\"\n"), 9,
       "camera[0].password_file"},
      {"plain password key", kServer + Camera("password = \"secret\"\n"), 9, "camera[0].password"},
      {"no links", kServer + Camera("video_connections = 0\n"), 4, "camera[0].video_connections"},
      {"audio slot twice", kServer + Camera("audio_slots = [1, 1]\n"), 9, "camera[0].audio_slots"},
      {"bad PTZ command", kServer + Camera("ptz = { home = \"up\" }\n"), 9, "camera[0].ptz.home"},
      {"clip missing", kServer + Camera("sim_media = \"/nonexistent.h264\"\n"), 9, "camera[0].sim_media"},
      {"sim size without clip", kServer + Camera("sim_size = \"352x288\"\n"), 9, "camera[0].sim_size"},
      {"simulated RTSP", std::string(kServer) +
                             "[[camera]]\nname = \"x\"\ndevice = \"rtsp\"\naddress = \"a\"\nid = \"1-2\"\n"
                             "sim_media = '" + WriteFile("c.h264", "x") + "'\n", 9, "camera[0].sim_media"},
      {"two cameras, one name", kServer + Camera() + Camera(), 10, "camera[1].name"},
      {"http port as text", std::string(kServer) + "[http]\nport = \"8080\"\n" + Camera(), 5, "http.port"},
  };
  for (const Case& c : cases) {
    std::string path = WriteFile("broken.toml", c.text);
    BridgeConfig config;
    std::vector<ConfigError> errors;
    EXPECT_FALSE(LoadBridgeConfig(path, &config, &errors)) << c.what;
    ASSERT_FALSE(errors.empty()) << c.what;
    EXPECT_EQ(errors[0].file, path) << c.what;
    EXPECT_EQ(errors[0].line, c.line) << c.what << ": " << errors[0].ToString();
    EXPECT_EQ(errors[0].key, c.key) << c.what << ": " << errors[0].ToString();
  }
}

TEST(BridgeConfig, ReportsEveryMistakeAtOnce) {
  BridgeConfig config;
  std::vector<ConfigError> errors;
  EXPECT_FALSE(LoadBridgeConfig(WriteFile("many.toml", kServer + Camera("port = -1\nchannel = -2\n")), &config,
                                &errors));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].ToString(), errors[0].file + ":9: camera[0].port: must be an integer from 0 to 65535");
  EXPECT_EQ(errors[1].key, "camera[0].channel");
}

CameraConfig Named(const std::string& name, int channel = 1) {
  CameraConfig c;
  c.name = name;
  c.channel = channel;
  return c;
}

TEST(ConfigDiff, SortsCamerasByWhatAReloadDoes) {
  struct Case {
    const char* what;
    std::vector<CameraConfig> running, next;
    std::vector<std::string> added, removed, changed, unchanged;
  } cases[] = {
      {"first start", {}, {Named("a"), Named("b")}, {"a", "b"}, {}, {}, {}},
      {"same file", {Named("a"), Named("b")}, {Named("a"), Named("b")}, {}, {}, {}, {"a", "b"}},
      {"one of each", {Named("a"), Named("b"), Named("c")}, {Named("d"), Named("a", 2), Named("c")}, {"d"}, {"b"},
       {"a"}, {"c"}},
      {"reordered only", {Named("a"), Named("b")}, {Named("b"), Named("a")}, {}, {}, {}, {"b", "a"}},
      {"all gone", {Named("a"), Named("b")}, {}, {}, {"a", "b"}, {}, {}},
  };
  for (const Case& c : cases) {
    ConfigDiff diff = DiffCameras(c.running, c.next);
    EXPECT_EQ(diff.added, c.added) << c.what;
    EXPECT_EQ(diff.removed, c.removed) << c.what;
    EXPECT_EQ(diff.changed, c.changed) << c.what;
    EXPECT_EQ(diff.unchanged, c.unchanged) << c.what;
  }
}

// Any setting a facade depends on makes a camera changed: those of the
// media server too, which every camera copies.
TEST(ConfigDiff, AnySettingChangesTheCamera) {
  std::vector<void (*)(CameraConfig&)> edits = {
      [](CameraConfig& c) { c.password = "new"; },       [](CameraConfig& c) { c.videoConnections = 3; },
      [](CameraConfig& c) { c.audioSlots = {1}; },       [](CameraConfig& c) { c.ptzPresets["home"] = 1; },
      [](CameraConfig& c) { c.sim.clip = "other.h264"; }, [](CameraConfig& c) { c.serverPort = 9001; },
      [](CameraConfig& c) { c.room = "43@x"; },
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    CameraConfig edited = Named("a");
    edits[i](edited);
    EXPECT_EQ(DiffCameras({Named("a")}, {edited}).changed, std::vector<std::string>{"a"}) << "edit " << i;
  }
}

}  // namespace
