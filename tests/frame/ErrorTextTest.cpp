/*
 * Checks that error codes map to readable texts, both the general ones and those worded for a
 * device type. Codes without a text give the fixed string "unknown error", which the tests use to
 * tell a known code from an unknown one.
 */
#include "frame/ZemrixErrorText.h"

#include <gtest/gtest.h>

#include <string>

#include "camera/CamErrors.h"
#include "camera/DvrErrorTable.h"
#include "camera/rtsp/RtspErrors.h"
#include "frame/ErrorCodes.h"

namespace {

bool HasKnownText(int code) { return std::string(ZemrixErrorText(code)) != "unknown error"; }

TEST(ErrorText, EveryReportableCodeHasAMeaning) {
  // Both ranges are walked without gaps, so a code added inside them without a text fails here.
  for (int code = ERR_LINK_LOST; code <= 0; ++code) EXPECT_TRUE(HasKnownText(code)) << code;
  for (int code = ERR_BAD_ARGUMENT; code <= ERR_TASK_REFUSED; ++code) EXPECT_TRUE(HasKnownText(code)) << code;
  const int cameraCodes[] = {ERR_CAM_CREDENTIALS, ERR_CAM_CHANNEL, ERR_CAM_NO_THREAD, ERR_CAM_PARSE,
                             ERR_CAM_STREAM,      ERR_CAM_SETTINGS, ERR_CAM_CONTROL, ERR_RTSP_CONNECT,
                             ERR_RTSP_CODEC};
  for (int code : cameraCodes) EXPECT_TRUE(HasKnownText(code)) << code;
  // Whatever the mapping makes of a device code, listed or not, the result must have a text.
  for (uint32_t sdkCode = 0; sdkCode < 1000; ++sdkCode) EXPECT_TRUE(HasKnownText(MapDvrError(sdkCode))) << sdkCode;
}

TEST(ErrorText, CodesTheLibraryNeverReportsAreUnknown) {
  // These lie one step outside the ends of the two ranges walked above, so a lookup that reaches
  // too far is caught.
  for (int code : {1, ERR_LINK_LOST - 1, ERR_TASK_REFUSED + 1, ERR_BAD_ARGUMENT - 1})
    EXPECT_FALSE(HasKnownText(code)) << code;
  EXPECT_STREQ(ZemrixDeviceErrorText("rtsp", -99), "unknown error");
}

struct DeviceCase {
  const char* type;
  int code;
  const char* says;
  const char* never;  // wording of another device type
};

// Each row names a phrase the text must contain and one it must not. Rows in differing case show
// that the type is matched without regard to case, and an unknown or null type falls back to the
// general wording.
TEST(ErrorText, WordedForTheDeviceType) {
  const DeviceCase cases[] = {
      {"rtsp", ERR_DEVICE_CHANNEL, "no stream at that path", "DVR"},
      {"RTSP-UDP", ERR_STREAM_CODEC, "not H.264", "DVR"},
      {"rtsp", ERR_DEVICE_UNREACHABLE, "unreachable", "thread"},
      {"rtsp", ERR_DEVICE_CONTROL, "no camera control", "refused"},
      {"hkdvr", ERR_DEVICE_CHANNEL, "DVR has no such channel", "path"},
      {"HKDVR", ERR_DEVICE_USER_LIMIT, "DVR", "camera"},
      {"IPCam", ERR_DEVICE_UNREACHABLE, "stream was lost", "DVR"},
      {"ipcam", ERR_DEVICE_HTTP, "login properties", "DVR"},
      // Codes a device has no wording of its own for keep the general one.
      {"hkdvr", ERR_LINK_START, "media server", "DVR"},
      {"nosuchtype", ERR_DEVICE_CHANNEL, "no such channel or stream", "DVR"},
      {nullptr, ERR_DEVICE_LOGIN, "wrong user or password", "DVR"},
  };
  for (const DeviceCase& c : cases) {
    const std::string text = ZemrixDeviceErrorText(c.type, c.code);
    EXPECT_NE(text.find(c.says), std::string::npos) << (c.type ? c.type : "null") << " " << c.code << ": " << text;
    EXPECT_EQ(text.find(c.never), std::string::npos) << (c.type ? c.type : "null") << " " << c.code << ": " << text;
  }
}

}  // namespace
