// A peer that sends arbitrary stream bytes to a live endpoint: one process
// runs the library with a simulated DVR camera streaming to a small server
// here on loopback, over one video and one audio link. Each input is
// written to both connections; the endpoint must take whatever comes
// without crashing, and a connection it closes is made again. The library
// reads on its own threads, so a crash may show some inputs after the one
// that caused it (replay the last few files of the corpus in order).
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "WireFormat.h"
#include "camera/CDvrErrorWindow.h"
#include "dvr/DvrSim.h"
#include "frame/Zemrix.h"
#include "client/ZemrixSystem.h"
#include "HCNetSDK.h"
#include "platform/MessageWindow.h"

namespace {

constexpr const char* kSelf = "00000031-00000032";
constexpr const char* kAudioPeer = "00000000-00000000";

class Quiet final : public IErrorCallback {
 public:
  int OnError(CZemrix*, int) override { return 1; }
};

struct Peer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  CZemrix* client = nullptr;
  Quiet errors;
  std::shared_ptr<asio::ip::tcp::socket> links[2];  // video, audio

  // Asks the endpoint for the link and takes its connection; the peer's
  // sends are read away by a thread of its own so the endpoint never stalls.
  std::shared_ptr<asio::ip::tcp::socket> Link(int mediaType) {
    client->CreateLink(mediaType, mediaType == 1 ? kSelf : kAudioPeer, 1);
    auto socket = std::make_shared<asio::ip::tcp::socket>(io);
    asio::error_code ec;
    acceptor.accept(*socket, ec);
    std::vector<uint8_t> request(mediaserver::kLinkMessageSize);
    if (!ec) asio::read(*socket, asio::buffer(request), ec);
    mediaserver::LinkParams params;
    std::string problem;
    if (ec || !mediaserver::ParseLinkRequest(request.data(), request.size(), &params, &problem)) std::abort();
    const std::vector<uint8_t> reply = mediaserver::BuildLinkReply(params);
    asio::write(*socket, asio::buffer(reply), ec);
    std::thread([socket] {
      std::vector<uint8_t> sink(65536);
      asio::error_code e;
      while (!e) socket->read_some(asio::buffer(sink), e);
    }).detach();
    return socket;
  }
};

Peer* g_peer = nullptr;
constexpr const char* kDvr = "10.0.31.1";

// Before the library's static objects go: the facade released and the
// camera stopped (its channel stops eight seconds after the last receiver
// left, and a play thread that still runs would deliver into destroyed
// objects).
void StopAtExit() {
  ReleaseZemrix(g_peer->client);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dvrsim::Counters(kDvr, 8000).dwActiveLogins != 0 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!InitZemrixSystem()) std::abort();
  dvrsim::Reset();
  NET_DVR_SetDVRMessage(kNetDvrMessage, static_cast<DvrWindowHandle>(CDvrErrorWindow::Instance().Handle()));
  dvrsim::SetMessagePoster([](DvrWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    zemrix::PostWindowMessage(window, message, wParam, lParam);
  });
  dvrsim::DvrSetup dvr;
  dvr.sAddress = kDvr;
  dvr.byChanNum = 1;
  dvr.byStartChan = 1;
  dvrsim::AddDvr(dvr);  // the built-in generator at real rate
  g_peer = new Peer;  // lives as long as the process: the library's threads use its links
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  g_peer->acceptor.open(endpoint.protocol());
  g_peer->acceptor.bind(endpoint);
  g_peer->acceptor.listen();
  g_peer->client = CreateZemrix(&g_peer->errors);
  if (!g_peer->client || g_peer->client->OpenCamera("hkdvr", kDvr, 8000, "admin", "12345", 1) != 0)
    std::abort();
  g_peer->client->Register("42@fuzz", kSelf, "127.0.0.1", g_peer->acceptor.local_endpoint().port());
  g_peer->links[0] = g_peer->Link(1);
  g_peer->links[1] = g_peer->Link(0);
  g_peer->client->StartStreaming();
  std::atexit(StopAtExit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int i = 0; i < 2; ++i) {
    asio::error_code ec;
    asio::write(*g_peer->links[i], asio::buffer(data, size), ec);
    if (ec) {
      // The endpoint ended the connection: a new link, and the input again.
      g_peer->links[i]->close(ec);
      g_peer->links[i] = g_peer->Link(i == 0 ? 1 : 0);
      asio::write(*g_peer->links[i], asio::buffer(data, size), ec);
    }
  }
  return 0;
}
