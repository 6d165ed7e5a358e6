#pragma once
// What the system requires of the DVR vendor's network SDK: login, the
// compression settings of a channel, live play with its real-data callback,
// PTZ commands and exception messages posted to a window. Records have the
// SDK's exact layout on 32-bit builds. Results: nonzero is success unless a
// function says otherwise.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(_WIN32)
#if defined(HCNETSDK_BUILD)
#define HCNETSDK_API __declspec(dllexport)
#else
#define HCNETSDK_API __declspec(dllimport)
#endif
#else
#define HCNETSDK_API __attribute__((visibility("default")))
#endif

// The window that receives the SDK's exception messages.
#if defined(_WIN32)
typedef HWND DvrWindowHandle;
#else
typedef void* DvrWindowHandle;
#endif

// NET_DVR_GetDVRConfig command that reads a channel's compression settings.
constexpr uint32_t kNetDvrGetCompressionCfg = 106;
// Data types of the real-data callback.
constexpr uint32_t kNetDvrStreamHeader = 1;
constexpr uint32_t kNetDvrStreamData = 2;
// Size of the stream header (data type 1).
constexpr uint32_t kNetDvrStreamHeaderSize = 40;
// The message the SDK posts to the window of NET_DVR_SetDVRMessage:
// wParam is the event kind, lParam the play handle.
constexpr uint32_t kNetDvrMessage = 5684;
// Event kind: the live stream of a play handle broke.
constexpr uint32_t kNetDvrExceptionPlay = 0x8003;

// Filled by NET_DVR_Login_V30 (80 bytes).
struct NetDvrDeviceInfo {
  uint8_t byReserved1[52];
  uint8_t byChanNum;    // number of channels
  uint8_t byStartChan;  // DVR number of the first channel
  uint8_t byReserved2[26];
};
static_assert(sizeof(NetDvrDeviceInfo) == 80, "NetDvrDeviceInfo is 80 bytes");
static_assert(offsetof(NetDvrDeviceInfo, byChanNum) == 52, "NetDvrDeviceInfo layout");
static_assert(offsetof(NetDvrDeviceInfo, byStartChan) == 53, "NetDvrDeviceInfo layout");

// A channel's compression settings, NET_DVR_GetDVRConfig command 106 (28 bytes).
struct NetDvrCompressionCfg {
  uint8_t byReserved1[5];
  uint8_t byResolution;  // resolution code
  uint8_t byOption1;
  uint8_t byOption2;
  uint32_t dwBitrate;    // bitrate code
  uint32_t dwFrameRate;  // frame-rate code
  uint8_t byReserved2[12];
};
static_assert(sizeof(NetDvrCompressionCfg) == 28, "NetDvrCompressionCfg is 28 bytes");
static_assert(offsetof(NetDvrCompressionCfg, byResolution) == 5, "NetDvrCompressionCfg layout");
static_assert(offsetof(NetDvrCompressionCfg, byOption1) == 6, "NetDvrCompressionCfg layout");
static_assert(offsetof(NetDvrCompressionCfg, byOption2) == 7, "NetDvrCompressionCfg layout");
static_assert(offsetof(NetDvrCompressionCfg, dwBitrate) == 8, "NetDvrCompressionCfg layout");
static_assert(offsetof(NetDvrCompressionCfg, dwFrameRate) == 12, "NetDvrCompressionCfg layout");

// What NET_DVR_RealPlay_V30 plays (16 bytes on 32-bit builds).
struct NetDvrClientInfo {
  int32_t lChannel;            // DVR channel number
  int32_t lLinkMode;           // 0
  DvrWindowHandle hPlayWnd;    // null: no local display
  char* sMultiCastIP;          // empty text: no multicast
};
static_assert(offsetof(NetDvrClientInfo, lChannel) == 0, "NetDvrClientInfo layout");
static_assert(offsetof(NetDvrClientInfo, lLinkMode) == 4, "NetDvrClientInfo layout");
static_assert(offsetof(NetDvrClientInfo, hPlayWnd) == 8, "NetDvrClientInfo layout");
static_assert(sizeof(void*) != 4 || offsetof(NetDvrClientInfo, sMultiCastIP) == 12, "NetDvrClientInfo layout");
static_assert(sizeof(void*) != 4 || sizeof(NetDvrClientInfo) == 16, "NetDvrClientInfo is 16 bytes");

// Real-data callback: play handle, data type (kNetDvrStreamHeader or
// kNetDvrStreamData), the bytes (the SDK's, valid during the call), their
// length and the context given with it. Runs on an SDK thread.
typedef void (*NetDvrRealDataCallback)(int32_t playHandle, uint32_t dataType, uint8_t* data,
                                       uint32_t length, void* context);

extern "C" {

HCNETSDK_API int NET_DVR_Init();

// The user id of the new session, -1 on failure (then NET_DVR_GetLastError).
HCNETSDK_API int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user,
                                       const char* password, NetDvrDeviceInfo* deviceInfo);
HCNETSDK_API int NET_DVR_Logout_V30(int32_t userId);
// The code of the last failed login or logout.
HCNETSDK_API uint32_t NET_DVR_GetLastError();

HCNETSDK_API int NET_DVR_GetDVRConfig(int32_t userId, uint32_t command, int32_t channel,
                                      void* buffer, uint32_t bufferSize, uint32_t* returned);

// The play handle of a new live stream, -1 on failure. The system passes a
// null callback, null context and 0 and sets its callback afterwards with
// NET_DVR_SetRealDataCallBack.
HCNETSDK_API int32_t NET_DVR_RealPlay_V30(int32_t userId, NetDvrClientInfo* clientInfo,
                                          NetDvrRealDataCallback callback, void* context,
                                          int blocked);
HCNETSDK_API int NET_DVR_SetRealDataCallBack(int32_t playHandle, NetDvrRealDataCallback callback,
                                             void* context);
HCNETSDK_API int NET_DVR_StopRealPlay(int32_t playHandle);
HCNETSDK_API int NET_DVR_PTZControl(int32_t playHandle, uint32_t command, uint32_t stop);

// From now on the SDK posts `message` to `window` for every exception event.
HCNETSDK_API int NET_DVR_SetDVRMessage(uint32_t message, DvrWindowHandle window);

}  // extern "C"
