// An open that runs out of time says so, whatever libavformat's last answer
// was: a server that asks for a login and then falls silent is not a
// refused login.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <string>
#include <thread>

#include "camera/rtsp/CRtspStream.h"
#include "camera/rtsp/RtspErrors.h"

namespace {

// Answers the first request with `first` (empty: nothing at all), then
// reads on without a word until the client goes.
class SilentAfterOneReply {
 public:
  explicit SilentAfterOneReply(std::string first)
      : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        m_thread([this, first] { Serve(first); }) {}
  ~SilentAfterOneReply() {
    m_context.stop();
    m_thread.join();
  }
  uint16_t Port() const { return m_acceptor.local_endpoint().port(); }

 private:
  void Serve(const std::string& first) {
    asio::error_code error;
    asio::ip::tcp::socket socket(m_context);
    m_acceptor.accept(socket, error);
    if (error) return;
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n\r\n", error);
    if (error) return;
    std::string cseq = "1";
    const std::string text(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
    const size_t at = text.find("CSeq: ");
    if (at != std::string::npos) cseq = text.substr(at + 6, text.find("\r\n", at) - at - 6);
    if (!first.empty()) asio::write(socket, asio::buffer("RTSP/1.0 " + first + "\r\nCSeq: " + cseq + "\r\n" +
                                                         "WWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"),
                                    error);
    char sink[4096];
    while (!error) socket.read_some(asio::buffer(sink), error);  // until the client closes
  }

  asio::io_context m_context;
  asio::ip::tcp::acceptor m_acceptor;
  std::thread m_thread;
};

TEST(RtspOpenDeadline, AnOpenThatRunsOutOfTimeIsNoAnswerInTime) {
  struct Case {
    const char* szName;
    const char* szFirstReply;
  };
  for (const Case& c : {Case{"silent from the start", ""}, Case{"asks for a login, then silent", "401 Unauthorized"}}) {
    SCOPED_TRACE(c.szName);
    SilentAfterOneReply server(c.szFirstReply);
    std::atomic<bool> stop{false};
    CRtspStream stream(&stop);
    RtspOptions options;
    options.dwOpenTimeoutMs = 300;
    const std::string url = "rtsp://viewer:secret@127.0.0.1:" + std::to_string(server.Port()) + "/clip";
    EXPECT_EQ(ERR_RTSP_CONNECT, stream.Open(url, options));
  }
}

}  // namespace
