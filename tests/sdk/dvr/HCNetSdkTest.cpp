// Login, logout, compression settings, PTZ and SDK messages of the HCNetSDK
// stand-in, with their injected faults.
#include <cstring>

#include "DvrTestFixture.h"
#include "platform/MessageWindow.h"

namespace {

using HCNetSdk = DvrFixture;

// The exact 2 relies on the Reset in SetUp, since the count is kept by the simulator and not by
// the test.
TEST_F(HCNetSdk, InitIsCounted) {
  EXPECT_NE(NET_DVR_Init(), 0);
  EXPECT_NE(NET_DVR_Init(), 0);
  EXPECT_EQ(dvrsim::InitCount(), 2u);
}

TEST_F(HCNetSdk, LoginFillsChannelCountAndFirstChannel) {
  uint8_t raw[sizeof(NetDvrDeviceInfo)];
  // Filling the record with 0xEE first makes any byte that the login leaves untouched show up. The
  // checks below use raw offsets, so they pin the binary layout (channel count at 52, first
  // channel at 53) and not just the field names.
  std::memset(raw, 0xEE, sizeof raw);
  int32_t userId = NET_DVR_Login_V30(kAddress, kPort, "admin", "12345", reinterpret_cast<NetDvrDeviceInfo*>(raw));
  ASSERT_NE(userId, -1);
  EXPECT_EQ(raw[52], 4);
  EXPECT_EQ(raw[53], kFirstChannel);
  EXPECT_EQ(raw[0], 0) << "the rest of the record is cleared";
  EXPECT_EQ(NET_DVR_GetLastError(), 0u);
  EXPECT_NE(Login(), userId) << "every login is a session of its own";
  dvrsim::DvrCounters counters = dvrsim::Counters(kAddress, kPort);
  EXPECT_EQ(counters.dwLogins, 2u);
  EXPECT_EQ(counters.dwActiveLogins, 2u);
}

struct LoginRefusal {
  const char* address;
  uint16_t port;
  const char* user;
  const char* password;
  uint32_t dwError;
};

class HCNetSdkLoginRefusal : public DvrFixture, public ::testing::WithParamInterface<LoginRefusal> {};

// The session count is read from the registered DVR even in the rows that dial another address or
// port, so each refusal must leave no session behind there.
TEST_P(HCNetSdkLoginRefusal, FailsWithCode) {
  const LoginRefusal& refusal = GetParam();
  NetDvrDeviceInfo info;
  EXPECT_EQ(NET_DVR_Login_V30(refusal.address, refusal.port, refusal.user, refusal.password, &info), -1);
  EXPECT_EQ(NET_DVR_GetLastError(), refusal.dwError);
  EXPECT_EQ(dvrsim::Counters(kAddress, kPort).dwActiveLogins, 0u);
}

// Each row spoils one part of a valid login. A wrong password, or a user name that differs only in
// case, gives 1; an address or port where no DVR is registered gives 7.
INSTANTIATE_TEST_SUITE_P(Credentials, HCNetSdkLoginRefusal,
                         ::testing::Values(LoginRefusal{"10.0.0.7", 8000, "admin", "54321", 1},
                                           LoginRefusal{"10.0.0.7", 8000, "Admin", "12345", 1},
                                           LoginRefusal{"10.0.0.8", 8000, "admin", "12345", 7},
                                           LoginRefusal{"10.0.0.7", 8001, "admin", "12345", 7}));

class HCNetSdkLoginFault : public DvrFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(HCNetSdkLoginFault, InjectedCodeIsReported) {
  // The lambda needs no capture because GetParam is a static member of the gtest parameter
  // interface.
  Change([](dvrsim::DvrSetup& dvr) { dvr.dwLoginError = GetParam(); });
  EXPECT_EQ(Login(), -1);
  EXPECT_EQ(NET_DVR_GetLastError(), GetParam());
  Change([](dvrsim::DvrSetup& dvr) { dvr.dwLoginError = 0; });
  EXPECT_NE(Login(), -1) << "the fault is lifted as soon as it is cleared";
}

INSTANTIATE_TEST_SUITE_P(EveryMappedCode, HCNetSdkLoginFault, ::testing::Values(1u, 4u, 5u, 7u, 24u, 47u, 52u, 99u));

TEST_F(HCNetSdk, LogoutEndsTheSessionOnce) {
  int32_t userId = Login();
  ASSERT_NE(userId, -1);
  EXPECT_NE(NET_DVR_Logout_V30(userId), 0);
  EXPECT_EQ(NET_DVR_Logout_V30(userId), 0);
  EXPECT_NE(NET_DVR_GetLastError(), 0u);
  // The ended id must be refused by other calls too, not only by a second logout.
  NetDvrCompressionCfg cfg;
  uint32_t returned = 0;
  EXPECT_EQ(NET_DVR_GetDVRConfig(userId, kNetDvrGetCompressionCfg, kFirstChannel, &cfg, sizeof cfg, &returned), 0);
  dvrsim::DvrCounters counters = dvrsim::Counters(kAddress, kPort);
  // Two logouts were tried, but the refused one is not counted.
  EXPECT_EQ(counters.dwLogouts, 1u);
  EXPECT_EQ(counters.dwActiveLogins, 0u);
}

// A logout that fails by injection must not drop the session: the error code is reported and the
// login still counts as active.
TEST_F(HCNetSdk, InjectedLogoutFailureKeepsTheSession) {
  int32_t userId = Login();
  Change([](dvrsim::DvrSetup& dvr) { dvr.dwLogoutError = 47; });
  EXPECT_EQ(NET_DVR_Logout_V30(userId), 0);
  EXPECT_EQ(NET_DVR_GetLastError(), 47u);
  EXPECT_EQ(dvrsim::Counters(kAddress, kPort).dwActiveLogins, 1u);
}

TEST_F(HCNetSdk, GetDvrConfigReturnsTheChannelsCompressionSettings) {
  Change([](dvrsim::DvrSetup& dvr) {
    NetDvrCompressionCfg& cfg = dvr.Channel(kFirstChannel + 3).compression;
    cfg.byResolution = 3;
    cfg.byOption1 = 6;
    cfg.byOption2 = 7;
    // The top bit is set beside the value to show that all 32 bits come through. 777000 is
    // 0x000BDB28, so the field becomes 0x800BDB28, stored low byte first as 28 DB 0B 80 at offsets
    // 8 to 11 of the expected bytes.
    cfg.dwBitrate = 0x80000000u | 777000;
    cfg.dwFrameRate = 13;
  });
  int32_t userId = Login();
  uint8_t raw[28];
  uint32_t returned = 0;
  ASSERT_NE(NET_DVR_GetDVRConfig(userId, 106, kFirstChannel + 3, raw, sizeof raw, &returned), 0);
  EXPECT_EQ(returned, 28u);
  // Only 16 of the 28 bytes are spelled out; the language sets the other 12 to zero, so the tail
  // of the record is checked as zero as well.
  const uint8_t expected[28] = {0, 0, 0, 0, 0, 3, 6, 7, 0x28, 0xDB, 0x0B, 0x80, 13, 0, 0, 0};
  EXPECT_EQ(std::memcmp(raw, expected, sizeof raw), 0);
  ASSERT_NE(NET_DVR_GetDVRConfig(userId, 106, kFirstChannel, raw, sizeof raw, &returned), 0);
  EXPECT_EQ(raw[5], 3) << "other channels keep the default settings";
}

// Each call differs from a valid one in a single argument: another command, the channels just
// below and just above the range (32 and 37), a buffer one byte short of the 28 needed, and an
// unknown user id. The last two calls show that a config fault on one channel leaves its neighbour
// readable.
TEST_F(HCNetSdk, GetDvrConfigRefusals) {
  int32_t userId = Login();
  NetDvrCompressionCfg cfg;
  uint32_t returned = 0;
  EXPECT_EQ(NET_DVR_GetDVRConfig(userId, 107, kFirstChannel, &cfg, sizeof cfg, &returned), 0);
  EXPECT_EQ(NET_DVR_GetDVRConfig(userId, 106, kFirstChannel - 1, &cfg, sizeof cfg, &returned), 0);
  EXPECT_EQ(NET_DVR_GetDVRConfig(userId, 106, kFirstChannel + 4, &cfg, sizeof cfg, &returned), 0);
  EXPECT_EQ(NET_DVR_GetDVRConfig(userId, 106, kFirstChannel, &cfg, 27, &returned), 0);
  EXPECT_EQ(NET_DVR_GetDVRConfig(userId + 100, 106, kFirstChannel, &cfg, sizeof cfg, &returned), 0);
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel).bFailConfig = true; });
  EXPECT_EQ(NET_DVR_GetDVRConfig(userId, 106, kFirstChannel, &cfg, sizeof cfg, &returned), 0);
  EXPECT_NE(NET_DVR_GetDVRConfig(userId, 106, kFirstChannel + 1, &cfg, sizeof cfg, &returned), 0);
}

TEST_F(HCNetSdk, RealPlayRefusals) {
  int32_t userId = Login();
  EXPECT_EQ(Play(userId, kFirstChannel + 4), -1);
  EXPECT_EQ(Play(userId + 100, kFirstChannel), -1);
  EXPECT_EQ(NET_DVR_RealPlay_V30(userId, nullptr, nullptr, nullptr, 0), -1);
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel).bFailRealPlay = true; });
  EXPECT_EQ(Play(userId, kFirstChannel), -1);
  // None of the four refused calls so far may count as a play.
  EXPECT_EQ(dvrsim::Counters(kAddress, kPort).dwPlays, 0u);
  // A clip that cannot be opened makes the play call itself fail, so the caller gets no handle for
  // a stream that would stay silent.
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel + 1).sClip = "/nonexistent/clip.h264"; });
  EXPECT_EQ(Play(userId, kFirstChannel + 1), -1);
}

// Once stopped, a handle is dead for every call tried here: a second stop and a callback
// registration both fail, and the channel lists no plays.
TEST_F(HCNetSdk, StopRealPlayEndsThePlayOnce) {
  int32_t userId = Login();
  int32_t playHandle = Play(userId, kFirstChannel + 2);
  ASSERT_NE(playHandle, -1);
  EXPECT_EQ(dvrsim::PlayHandles(kAddress, kPort, kFirstChannel + 2), std::vector<int32_t>{playHandle});
  EXPECT_EQ(dvrsim::Counters(kAddress, kPort).dwActivePlays, 1u);
  EXPECT_NE(NET_DVR_StopRealPlay(playHandle), 0);
  EXPECT_EQ(NET_DVR_StopRealPlay(playHandle), 0);
  EXPECT_TRUE(dvrsim::PlayHandles(kAddress, kPort, kFirstChannel + 2).empty());
  EXPECT_EQ(dvrsim::Counters(kAddress, kPort).dwActivePlays, 0u);
  EXPECT_EQ(NET_DVR_SetRealDataCallBack(playHandle, &BlockRecorder::Callback, nullptr), 0);
}

TEST_F(HCNetSdk, PtzCommandsAreRecordedInOrder) {
  int32_t userId = Login();
  int32_t playHandle = Play(userId, kFirstChannel + 1);
  EXPECT_NE(NET_DVR_PTZControl(playHandle, 21, 0), 0);
  EXPECT_NE(NET_DVR_PTZControl(playHandle, 21, 1), 0);
  Change([](dvrsim::DvrSetup& dvr) { dvr.bPtzFails = true; });
  EXPECT_EQ(NET_DVR_PTZControl(playHandle, 11, 0), 0);
  // Only one play was started, so the next number belongs to none. This call is left out of the
  // log, which is why four calls give three records.
  EXPECT_EQ(NET_DVR_PTZControl(playHandle + 1, 12, 0), 0) << "no such play";
  std::vector<dvrsim::PtzRecord> log = dvrsim::PtzLog();
  ASSERT_EQ(log.size(), 3u) << "calls on live plays are recorded, refused or not";
  EXPECT_EQ(log[0].lPlayHandle, playHandle);
  EXPECT_EQ(log[0].lDvrChannel, kFirstChannel + 1);
  EXPECT_EQ(log[0].dwCommand, 21u);
  EXPECT_EQ(log[0].dwStop, 0u);
  EXPECT_EQ(log[1].dwStop, 1u);
  // The refused command is still logged, so a test can see what was asked of the DVR even while
  // PTZ fails.
  EXPECT_EQ(log[2].dwCommand, 11u);
  NET_DVR_StopRealPlay(playHandle);
}

// Keeps the arguments of one poster call, so they can be checked after the injections.
struct PostedMessage {
  DvrWindowHandle hWindow;
  uint32_t dwMessage;
  uintptr_t wParam;
  intptr_t lParam;
};

TEST_F(HCNetSdk, InjectedEventsArePostedToTheMessageWindow) {
  std::vector<PostedMessage> posted;
  // The poster holds a reference to a local vector, so no event may be injected through it once
  // this test body has ended.
  dvrsim::SetMessagePoster([&posted](DvrWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    posted.push_back(PostedMessage{window, message, wParam, lParam});
  });
  // A poster alone is not enough. Until NET_DVR_SetDVRMessage names a window, the injection
  // reports false and posts nothing, which the count of 2 below confirms.
  EXPECT_FALSE(dvrsim::InjectEvent(5)) << "no window yet";
  // Any distinct address will do as a handle here, because the poster only records it and the test
  // only compares it.
  int window = 0;
  DvrWindowHandle handle = reinterpret_cast<DvrWindowHandle>(&window);
  EXPECT_NE(NET_DVR_SetDVRMessage(kNetDvrMessage, handle), 0);
  // The first argument travels as lParam and the optional second as wParam. Without the second,
  // wParam is 0x8003.
  EXPECT_TRUE(dvrsim::InjectEvent(5));
  EXPECT_TRUE(dvrsim::InjectEvent(6, 0x8001));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].hWindow, handle);
  EXPECT_EQ(posted[0].dwMessage, 5684u);
  EXPECT_EQ(posted[0].wParam, 0x8003u);
  EXPECT_EQ(posted[0].lParam, 5);
  EXPECT_EQ(posted[1].wParam, 0x8001u);
  EXPECT_EQ(posted[1].lParam, 6);
}

// Without a poster of the test's own, events go to a window of the
// platform layer, as the system's error window receives them.
struct WindowInbox {
  Signal signal;
  std::vector<zemrix::WindowMessage> messages;
  // Static so that it can be passed as a plain function; the context pointer leads back to the
  // inbox. The message is added inside Update so that a thread blocked in Wait is woken and finds
  // it there. Other messages return false and are not stored.
  static bool Procedure(void* context, const zemrix::WindowMessage& message) {
    auto* self = static_cast<WindowInbox*>(context);
    if (message.dwMessage != kNetDvrMessage) {
      return false;
    }
    self->signal.Update([&] { self->messages.push_back(message); });
    return true;
  }
};

TEST_F(HCNetSdk, InjectedEventsReachAPlatformMessageWindow) {
  // Declared before the window, so it is destroyed after it. The window holds a pointer to the
  // inbox, and a failed assertion can leave the test before Destroy is reached.
  WindowInbox inbox;
  zemrix::CMessageWindow window;
  ASSERT_TRUE(window.Start("SdkTestWndClass", "SdkTestWnd", &WindowInbox::Procedure, &inbox, nullptr));
  ASSERT_NE(window.Handle(), nullptr);
  ASSERT_NE(NET_DVR_SetDVRMessage(kNetDvrMessage, static_cast<DvrWindowHandle>(window.Handle())), 0);
  int32_t playHandle = Play(Login(), kFirstChannel);
  ASSERT_TRUE(dvrsim::InjectEvent(playHandle));
  // Delivery goes through the window's message handling, so the test waits for the message and
  // does not expect it right after the injection.
  ASSERT_TRUE(inbox.signal.Wait([&] { return !inbox.messages.empty(); }));
  EXPECT_EQ(inbox.messages[0].wParam, kNetDvrExceptionPlay);
  EXPECT_EQ(inbox.messages[0].lParam, playHandle);
  NET_DVR_StopRealPlay(playHandle);
  window.Destroy();
}

}  // namespace
