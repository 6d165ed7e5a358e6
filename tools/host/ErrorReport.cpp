/*
 * Builds a one-line explanation of an error code: the library's own text, then in brackets the
 * place concerned. The code's class decides the place, media server or camera, and codes of
 * neither class get the text alone. For link errors and unreachable cameras the address may also
 * be probed, which blocks the caller meanwhile.
 */
#include "ErrorReport.h"

#include <chrono>

#include "AddressProbe.h"
#include "frame/Zemrix.h"

namespace {

constexpr std::chrono::seconds kProbeTimeout{3};

// The option parser gives device types in their own spelling.
bool IsRtsp(const std::string& device) { return device == "rtsp" || device == "rtsp-udp"; }

bool IsLinkError(int code) { return code == ERR_LINK_START || code == ERR_LINK_RETRIES || code == ERR_LINK_LOST; }

// Takes negative codes down to ERR_LINK_LOST, the lowest it accepts; running out of memory and the
// link errors within that range say nothing about the camera.
bool IsCameraError(int code) { return code < 0 && code >= ERR_LINK_LOST && code != ERR_NO_MEMORY && !IsLinkError(code); }

std::string Where(const std::string& host, int port) {
  // A colon in the host means IPv6: ::1 and 80 give [::1]:80.
  return host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                              : host + ":" + std::to_string(port);
}

std::string ServerCause(const HostOptions& o) {
  std::string cause = ProbeTcp(o.serverHost, o.serverPort, kProbeTimeout);
  return "media server " + Where(o.serverHost, o.serverPort) + ": " +
         (cause.empty() ? "it accepts connections, so it refused or broke the link" : cause);
}

struct CameraEndpoint {
  std::string host;
  int port;
  std::string path;  // RTSP: the stream's path, "/..." or empty
};

// The camera's host, port and path as the device type reads its address.
CameraEndpoint CameraOf(const HostOptions& o) {
  if (!IsRtsp(o.device)) return {o.address, o.port, ""};
  std::string address = o.address.compare(0, 7, "rtsp://") == 0 ? o.address.substr(7) : o.address;
  const size_t slash = address.find('/');
  return {address.substr(0, slash), o.port != 0 ? o.port : 554,
          slash == std::string::npos ? "" : address.substr(slash)};
}

std::string CameraCause(const HostOptions& o, int code) {
  const CameraEndpoint camera = CameraOf(o);
  std::string where = "camera " + o.device + " at " + (camera.port != 0 ? Where(camera.host, camera.port) : camera.host);
  if (!camera.path.empty()) where += " path " + camera.path;
  // Port 0 leaves the choice to the device type, so there is no known port to connect to.
  if (code != ERR_DEVICE_UNREACHABLE || !o.simMedia.empty() || camera.port == 0) return where;
  std::string cause = ProbeTcp(camera.host, camera.port, kProbeTimeout);
  return where + ": " + (cause.empty() ? "it accepts connections" : cause);
}

}  // namespace

std::string ExplainError(const HostOptions& options, int code) {
  std::string text = ZemrixDeviceErrorText(options.device.c_str(), code);
  if (IsLinkError(code)) return text + " (" + ServerCause(options) + ")";
  if (IsCameraError(code)) return text + " (" + CameraCause(options, code) + ")";
  return text;
}
