#pragma once
// An RTSP camera as a device: one host, port and (optional) stream path,
// with the credentials of its login. It keeps no channel table: every
// CreateChannel checks the stream (connects, logs in, reads its parameters)
// and makes a new CRtspCamChannel. The manager calls every operation under
// its lock, so the check's wait (bounded by the open timeout) holds other
// opens back, as a vendor device's login does.
#include <string>

#include "camera/IDev.h"
#include "camera/rtsp/RtspAddress.h"
#include "camera/rtsp/RtspOptions.h"

class CRtspDev final : public IDev {
 public:
  CRtspDev(const char* address, int port, const RtspOptions& options);

  // The stream's path, or the common path of `channel` when the address has
  // none. 0; ERR_RTSP_LOGIN for refused credentials, ERR_RTSP_NO_STREAM for
  // a path the camera does not know (or a channel without a common path),
  // ERR_RTSP_CONNECT, ERR_RTSP_CODEC or ERR_RTSP_REFUSED.
  int CreateChannel(IDataSink* sink, int channel, ICamChannel** channelOut) override;
  // Keeps the credentials; the camera checks them when a channel is made.
  // On a logged-in device only compares them (-1 when they differ).
  int Login(const char* user, const char* password) override;
  int Logout() override;
  DevKey GetAddress() override;
  void Destroy() override { delete this; }

 private:
  ~CRtspDev();

  const std::string m_strAddressText;
  const int m_nPort;
  const RtspOptions m_options;
  RtspAddress m_address;
  bool m_bValidAddress = false;
  bool m_bLoggedIn = false;
  std::string m_strUser;
  std::string m_strPassword;
};

class CCamMgr;

// Adds the device types "rtsp" (RTP inside the RTSP connection) and
// "rtsp-udp" (RTP over UDP) to the manager. `options` null: the defaults.
void RegisterRtspDevices(CCamMgr& manager, const RtspOptions* options = nullptr);
