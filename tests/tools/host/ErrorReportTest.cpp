#include "ErrorReport.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "frame/ErrorCodes.h"

namespace {

HostOptions CameraOptions(const char* device, const char* address, int port) {
  HostOptions o;
  o.device = device;
  o.address = address;
  o.port = port;
  // Nothing listens on port 1 of the loopback.
  o.serverHost = "127.0.0.1";
  o.serverPort = 1;
  return o;
}

struct ReportCase {
  HostOptions options;
  int code;
  std::vector<const char*> says;
};

TEST(ErrorReport, NamesTheAddressAndTheCause) {
  HostOptions unresolved = CameraOptions("hkdvr", "127.0.0.1", 8000);
  unresolved.serverHost = "no-such-host.invalid";
  HostOptions simulated = CameraOptions("hkdvr", "127.0.0.1", 8000);
  simulated.simMedia = "clip.h264";
  const ReportCase cases[] = {
      {CameraOptions("hkdvr", "127.0.0.1", 8000), ERR_LINK_RETRIES,
       {"three times in a row", "media server 127.0.0.1:1: connection refused"}},
      {unresolved, ERR_LINK_START, {"could not be started", "no-such-host.invalid:1: name does not resolve"}},
      {CameraOptions("rtsp", "127.0.0.1/live", 1), ERR_DEVICE_UNREACHABLE,
       {"unreachable", "camera rtsp at 127.0.0.1:1 path /live: connection refused"}},
      {CameraOptions("rtsp", "rtsp://127.0.0.1/nosuch", 8554), ERR_DEVICE_CHANNEL,
       {"no stream at that path", "127.0.0.1:8554 path /nosuch"}},
      {CameraOptions("rtsp-udp", "127.0.0.1/a", 0), ERR_STREAM_CODEC, {"not H.264", "at 127.0.0.1:554"}},
      {simulated, ERR_DEVICE_UNREACHABLE, {"DVR cannot be reached", "(camera hkdvr at 127.0.0.1:8000)"}},
      {CameraOptions("hkdvr", "127.0.0.1", 8000), ERR_BAD_ARGUMENT, {"null pointer"}},
  };
  for (const ReportCase& c : cases) {
    const std::string text = ExplainError(c.options, c.code);
    for (const char* part : c.says) EXPECT_NE(text.find(part), std::string::npos) << c.code << ": " << text;
  }
}

TEST(ErrorReport, AServerThatListensRefusedTheLinkItself) {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  HostOptions o = CameraOptions("hkdvr", "127.0.0.1", 8000);
  o.serverPort = acceptor.local_endpoint().port();
  const std::string text = ExplainError(o, ERR_LINK_RETRIES);
  EXPECT_NE(text.find("accepts connections, so it refused or broke the link"), std::string::npos) << text;
}

}  // namespace
