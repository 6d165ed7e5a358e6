#include "camera/rtsp/CRtspDev.h"

#include <mutex>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "camera/CCamMgr.h"
#include "camera/rtsp/CRtspCamChannel.h"
#include "camera/rtsp/CRtspStream.h"
#include "camera/rtsp/RtspErrors.h"
#include "frame/ErrorCodes.h"
#include "platform/SecretWipe.h"

namespace {

std::string TextOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CRtspDev::CRtspDev(const char* address, int port, const RtspOptions& options)
    : m_strAddressText(TextOrEmpty(address)), m_nPort(port), m_options(options) {
  m_bValidAddress = ParseRtspAddress(address, port, &m_address);
}

int CRtspDev::Login(const char* user, const char* password) {
  const std::string strUser = TextOrEmpty(user);
  const std::string strPassword = TextOrEmpty(password);
  if (m_bLoggedIn) return strUser == m_strUser && strPassword == m_strPassword ? 0 : ERR_CAM_CREDENTIALS;
  m_strUser = strUser;
  m_strPassword = strPassword;
  m_bLoggedIn = true;
  return 0;
}

CRtspDev::~CRtspDev() { zemrix::SecretWipe(m_strPassword); }

int CRtspDev::Logout() {
  m_bLoggedIn = false;
  m_strUser.clear();
  zemrix::SecretWipe(m_strPassword);
  return 0;
}

DevKey CRtspDev::GetAddress() { return RtspDevKey(m_strAddressText.c_str(), m_nPort); }

int CRtspDev::CreateChannel(IDataSink* sink, int channel, ICamChannel** channelOut) {
  *channelOut = nullptr;
  if (!m_bLoggedIn) return ERR_TASK_REFUSED;
  if (!m_bValidAddress) return ERR_RTSP_CONNECT;
  const std::string path = RtspStreamPath(m_address, channel);
  if (path.empty()) return ERR_RTSP_NO_STREAM;
  std::string url = RtspUrl(m_address, path, m_strUser, m_strPassword);

  const std::atomic<bool> never{false};
  CRtspStream check(&never);
  const int result = check.Open(url, m_options);
  if (result != 0) return result;
  RtspStreamParams params = check.Params();
  check.Close();

  CRtspCamChannel* created = new (std::nothrow) CRtspCamChannel(std::move(url), m_options, params, sink);
  if (created == nullptr) return ERR_NO_MEMORY;
  *channelOut = created;
  return 0;
}

void RegisterRtspDevices(CCamMgr& manager, const RtspOptions* options) {
  static std::once_flag s_ffmpeg;
  std::call_once(s_ffmpeg, [] {
    avformat_network_init();
    // The library writes no log; libavformat's lines could also show a
    // camera's URL with its credentials.
    av_log_set_level(AV_LOG_QUIET);
  });
  RtspOptions tcp = options ? *options : RtspOptions();
  tcp.bUdp = false;
  RtspOptions udp = tcp;
  udp.bUdp = true;
  RecoveryLimits limits;
  limits.dwFirstRetryMs = tcp.dwRetryFirstMs;
  limits.dwMaxRetryMs = tcp.dwRetryMaxMs;
  for (const auto& type : {std::make_pair("rtsp", tcp), std::make_pair("rtsp-udp", udp)}) {
    const RtspOptions typeOptions = type.second;
    manager.SetRecoveryLimits(type.first, limits);
    manager.RegisterDeviceType(
        type.first,
        [typeOptions](const char* address, int port) -> IDev* {
          return new (std::nothrow) CRtspDev(address, port, typeOptions);
        },
        &RtspDevKey);
  }
}
