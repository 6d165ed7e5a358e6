#include "HostOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Parsed {
  bool ok;
  HostOptions options;
  std::string error;
};

Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zemrix-host");
  Parsed p{false, {}, {}};
  p.ok = ParseHostOptions(static_cast<int>(args.size()), args.data(), &p.options, &p.error);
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
                         "42@x", "--source-id", "a-b", "--video-links", "2", "--audio-links", "1",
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
  EXPECT_EQ(o.videoLinks, 2);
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
      {With({"--video-links", "-1"}), "--video-links"},
      {With({"--audio-links", "17"}), "--audio-links"},
      {With({"--ptz", "21,,24"}), "--ptz"},
      {With({"--sim-size", "704"}), "--sim-size"},
      {With({"--video-links", "0"}), "no links"},
      {With({"--colour", "red"}), "--colour"},
      {With({"stray"}), "stray"},
  };
  for (const BadCase& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok) << c.mentions;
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
