#include "HostOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Parsed {
  bool ok;
  HostOptions options;
  std::string error;
  int status;
};

Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zemrix-host");
  Parsed p{false, {}, {}, 0};
  const CliOutcome outcome = ParseHostOptions(static_cast<int>(args.size()), args.data(), &p.options);
  p.ok = outcome.run;
  p.error = outcome.text;
  p.status = outcome.status;
  return p;
}

const std::vector<const char*> kMinimal = {"--device", "hkdvr", "--address", "127.0.0.1", "--id",
                                           "00000001-00000002", "--server", "127.0.0.1:9000"};

std::vector<const char*> With(std::vector<const char*> extra) {
  std::vector<const char*> args = kMinimal;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(HostOptions, ReadsEveryOption) {
  Parsed p = Parse(With({"--port", "8000", "--user", "admin", "--password", "pw", "--channel", "3", "--room",
                         "42@x", "--source-id", "a-b", "--video-connections=2", "--audio-links", "1",
                         "--link-number", "7", "--duration", "10", "--ptz", "21,24", "--sim-media", "c.h264",
                         "--sim-size", "352x288", "--sim-fps", "25"}));
  ASSERT_TRUE(p.ok) << p.error;
  const HostOptions& o = p.options;
  EXPECT_EQ(o.device, "hkdvr");
  EXPECT_EQ(o.port, 8000);
  EXPECT_EQ(o.password, "pw");
  EXPECT_EQ(o.channel, 3);
  EXPECT_EQ(o.room, "42@x");
  EXPECT_EQ(o.sourceId, "a-b");
  EXPECT_EQ(o.serverHost, "127.0.0.1");
  EXPECT_EQ(o.serverPort, 9000);
  EXPECT_EQ(o.videoConnections, 2);
  EXPECT_EQ(o.audioLinks, 1);
  EXPECT_EQ(o.linkNumber, 7);
  EXPECT_EQ(o.durationSeconds, 10);
  EXPECT_EQ(o.ptz, (std::vector<int>{21, 24}));
  EXPECT_EQ(o.simWidth, 352);
  EXPECT_EQ(o.simHeight, 288);
}

TEST(HostOptions, PasswordFromTheEnvironment) {
  static char entry[] = "ZEMRIX_HOST_TEST_SECRET=s3cret";
  putenv(entry);
  Parsed p = Parse(With({"--password-env", "ZEMRIX_HOST_TEST_SECRET"}));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.password, "s3cret");
  Parsed missing = Parse(With({"--password-env", "ZEMRIX_HOST_TEST_NO_SUCH_VARIABLE"}));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("ZEMRIX_HOST_TEST_NO_SUCH_VARIABLE"), std::string::npos);
}

struct BadCase {
  std::vector<const char*> args;
  const char* mentions;
};

TEST(HostOptions, OldNamesAndIPv6Servers) {
  Parsed p = Parse({"--device", "ipcam", "--address", "127.0.0.1", "--id", "1-2", "--server=[::1]:9000",
                    "--video-links", "3", "--sim-media", "c.h264"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.device, "IPCam");
  EXPECT_EQ(p.options.serverHost, "::1");
  EXPECT_EQ(p.options.serverPort, 9000);
  EXPECT_EQ(p.options.videoConnections, 3);
  // The simulated camera and the library's open agree on the port.
  EXPECT_EQ(p.options.port, 80);
}

TEST(HostOptions, PasswordFromAFile) {
  const std::string path = testing::TempDir() + "host-options-password.txt";
  {
    std::ofstream file(path);
    file << "from-file\nsecond line\n";
  }
  Parsed p = Parse(With({"--password-file", path.c_str()}));
  std::remove(path.c_str());
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.password, "from-file");
}

TEST(HostOptions, HelpAndVersionEndTheRunWithStatusZero) {
  Parsed help = Parse({"-h"});
  EXPECT_FALSE(help.ok);
  EXPECT_EQ(help.status, 0);
  // Defaults and ranges, and the safe ways to give a password before the unsafe one.
  for (const char* part : {"1@zemrix", "[0 - 64]", "[0 - 86400]", "until Ctrl-C", "--video-links", "unsafe"})
    EXPECT_NE(help.error.find(part), std::string::npos) << part;
  EXPECT_LT(help.error.find("--password-env"), help.error.find("--password TEXT"));
  Parsed version = Parse({"--version"});
  EXPECT_FALSE(version.ok);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.error.rfind("zemrix-host 1.", 0), 0u) << version.error;
}

TEST(HostOptions, RefusesBadArgumentsWithAMessageNamingThem) {
  const BadCase cases[] = {
      {{"--device", "hkdvr"}, "--address"},
      {With({"--port", "70000"}), "--port"},
      {With({"--port", "80x"}), "--port"},
      {With({"--id"}), "--id"},
      {With({"--id", "xyz"}), "--id"},
      {With({"--id", "123456789-1"}), "--id"},
      {With({"--server", "127.0.0.1"}), "--server"},
      {With({"--server", ":9000"}), "--server"},
      {With({"--video-links", "-1"}), "--video-connections"},
      {With({"--video-connections", "65"}), "--video-connections"},
      {With({"--duration", "86401"}), "--duration"},
      {With({"--port", "1", "--port", "2"}), "--port"},
      {With({"--device", "hkdvr"}), "--device"},
      {{"--device", "nosuch", "--address", "a", "--id", "1-2", "--server", "h:1"}, "nosuch"},
      {With({"--server", "::1:9000"}), "brackets"},
      {With({"--server", "[::1]9000"}), "[IPV6]:PORT"},
      {With({"--password", "a", "--password-env", "HOME"}), "--password"},
      {With({"--password-file", "/no/such/file"}), "/no/such/file"},
      {With({"--audio-links", "17"}), "--audio-links"},
      {With({"--ptz", "21,,24"}), "--ptz"},
      {With({"--sim-size", "704"}), "--sim-size"},
      {With({"--video-connections", "0"}), "no links"},
      {With({"--colour", "red"}), "--colour"},
      {With({"stray"}), "stray"},
  };
  for (const BadCase& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok) << c.mentions;
    EXPECT_EQ(p.status, 2) << c.mentions;
    EXPECT_NE(p.error.find(c.mentions), std::string::npos) << p.error;
  }
}

TEST(HostOptions, IdentifierText) {
  EXPECT_TRUE(IsIdentifierText("00000012-00000034"));
  EXPECT_TRUE(IsIdentifierText("a-B"));
  EXPECT_FALSE(IsIdentifierText("00000012"));
  EXPECT_FALSE(IsIdentifierText("-1"));
  EXPECT_FALSE(IsIdentifierText("1-"));
  EXPECT_FALSE(IsIdentifierText("g-1"));
}

}  // namespace
