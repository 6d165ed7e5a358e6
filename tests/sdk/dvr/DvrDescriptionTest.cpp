// DVRs from a description file, as hosts give them.
#include <cstdio>
#include <fstream>

#include "DvrTestFixture.h"

namespace {

// The tests write their descriptions to one file and load it from there. TearDown deletes it and
// resets the simulator, so neither reaches the next test.
class DvrDescription : public ::testing::Test {
 protected:
  void SetUp() override { dvrsim::Reset(); }
  void TearDown() override {
    dvrsim::Reset();
    std::remove(kPath);
  }
  bool Load(const std::string& text, std::string* error) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is loaded.
    std::ofstream(kPath, std::ios::binary) << text;
    return dvrsim::LoadDescription(kPath, error);
  }

  static constexpr const char* kPath = "dvr-description-test.txt";
};

TEST_F(DvrDescription, DefinesDvrsChannelsAndFaults) {
  std::string error;
  // A channel section belongs to the DVR section above it. Eight channels starting at 33 run from
  // 33 to 40, so 34 is the second.
  ASSERT_TRUE(Load("# two DVRs\n"
                   "[dvr 192.168.5.5:8010]\n"
                   "user = operator\npassword = s3cret\nchannels = 8\nfirst_channel = 33\n"
                   "logout_error = 52\nspeed = 4\nblock_size = 1000\n"
                   "[channel 34]\n"
                   "resolution = 3\noption1 = 1\noption2 = 2\nbitrate = 0x80001000\nframe_rate_code = 6\n"
                   "fail_real_play = 1\n"
                   "[dvr 192.168.5.6]\n"
                   "login_error = 24\n",
                   &error))
      << error;
  NetDvrDeviceInfo info;
  int32_t userId = NET_DVR_Login_V30("192.168.5.5", 8010, "operator", "s3cret", &info);
  ASSERT_NE(userId, -1);
  EXPECT_EQ(info.byChanNum, 8);
  EXPECT_EQ(info.byStartChan, 33);
  NetDvrCompressionCfg cfg;
  uint32_t returned;
  ASSERT_NE(NET_DVR_GetDVRConfig(userId, 106, 34, &cfg, sizeof cfg, &returned), 0);
  EXPECT_EQ(cfg.byResolution, 3);
  EXPECT_EQ(cfg.byOption1, 1);
  EXPECT_EQ(cfg.byOption2, 2);
  EXPECT_EQ(cfg.dwBitrate, 0x80001000u);
  EXPECT_EQ(cfg.dwFrameRate, 6u);
  char empty[] = "";
  NetDvrClientInfo client{34, 0, nullptr, empty};
  // The login and the configuration of this channel worked; only the play is refused, by
  // fail_real_play.
  EXPECT_EQ(NET_DVR_RealPlay_V30(userId, &client, nullptr, nullptr, 0), -1);
  // Zero means the logout failed, and the last error is then the configured 52.
  EXPECT_EQ(NET_DVR_Logout_V30(userId), 0);
  EXPECT_EQ(NET_DVR_GetLastError(), 52u);
  EXPECT_EQ(NET_DVR_Login_V30("192.168.5.6", 8000, "admin", "12345", &info), -1) << "port 8000 by default";
  EXPECT_EQ(NET_DVR_GetLastError(), 24u);
}

TEST_F(DvrDescription, UnusableFilesAddNothing) {
  // One mistake in each: an unknown key, a channel without a DVR, a port above 65535, 256
  // channels, a 2 for ptz_fails, an unknown section and a channel that is no number.
  const char* files[] = {
      "[dvr 10.0.0.1:8000]\ncolour = red\n",
      "[channel 1]\nloop = 0\n",
      "[dvr 10.0.0.1:80000]\n",
      "[dvr 10.0.0.1]\nchannels = 256\n",
      "[dvr 10.0.0.1]\nptz_fails = 2\n",
      "[camera 10.0.0.1]\n",
      "[dvr 10.0.0.1]\n[channel one]\n",
  };
  for (const char* text : files) {
    std::string error;
    EXPECT_FALSE(Load(text, &error)) << text;
    EXPECT_NE(error.find("line"), std::string::npos) << error;
  }
  std::string error;
  // A file that cannot be opened has no line to name, so only some message is expected.
  EXPECT_FALSE(dvrsim::LoadDescription("/nonexistent/description", &error));
  EXPECT_FALSE(error.empty());
  NetDvrDeviceInfo info;
  // Several of the texts begin with a good section for this address, so a failed login shows that
  // nothing was kept from them.
  EXPECT_EQ(NET_DVR_Login_V30("10.0.0.1", 8000, "admin", "12345", &info), -1);
}

}  // namespace
