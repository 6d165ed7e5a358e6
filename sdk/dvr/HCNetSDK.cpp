// The HCNetSDK stand-in: every function is answered by the DVR simulation.
#include "HCNetSDK.h"

#include "dvr/CDvrSim.h"

using dvrsim::CDvrSim;

// Like the functions below, this keeps nothing itself and hands back the instance's result
// unchanged.
int NET_DVR_Init() { return CDvrSim::Instance().Init(); }

int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user, const char* password,
                          NetDvrDeviceInfo* deviceInfo) {
  return CDvrSim::Instance().Login(address, port, user, password, deviceInfo);
}

int NET_DVR_Logout_V30(int32_t userId) { return CDvrSim::Instance().Logout(userId); }

// Takes no user id, so a caller cannot ask for the error of one particular session.
uint32_t NET_DVR_GetLastError() { return CDvrSim::Instance().LastError(); }

// The channel number goes on as given; no index is converted here.
int NET_DVR_GetDVRConfig(int32_t userId, uint32_t command, int32_t channel, void* buffer, uint32_t bufferSize,
                         uint32_t* returned) {
  return CDvrSim::Instance().GetConfig(userId, command, channel, buffer, bufferSize, returned);
}

// `blocked` is not passed on, so 0 and 1 behave alike.
int32_t NET_DVR_RealPlay_V30(int32_t userId, NetDvrClientInfo* clientInfo, NetDvrRealDataCallback callback,
                             void* context, int blocked) {
  return CDvrSim::Instance().RealPlay(userId, clientInfo, callback, context);
}

int NET_DVR_SetRealDataCallBack(int32_t playHandle, NetDvrRealDataCallback callback, void* context) {
  return CDvrSim::Instance().SetRealDataCallback(playHandle, callback, context);
}

int NET_DVR_StopRealPlay(int32_t playHandle) { return CDvrSim::Instance().StopRealPlay(playHandle); }

// Keyed by play handle rather than user id, so the caller needs a handle from NET_DVR_RealPlay_V30
// first.
int NET_DVR_PTZControl(int32_t playHandle, uint32_t command, uint32_t stop) {
  return CDvrSim::Instance().PtzControl(playHandle, command, stop);
}

// The message comes before the window here, while a MessagePoster takes the window first.
int NET_DVR_SetDVRMessage(uint32_t message, DvrWindowHandle window) {
  return CDvrSim::Instance().SetMessageWindow(message, window);
}
