// One link set up over real TCP on loopback: a small server of its own reads
// the request, answers the reply and media in one write, and the media must
// reach the next owner of the connection whole.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "LinkTexts.h"
#include "Signal.h"
#include "client/CHTTPConnector.h"
#include "client/IConnectorSink.h"
#include "frame/RefPtr.h"
#include "larkspan/NetPeer.h"

namespace {

using asio::ip::tcp;

// Accepts one connection, checks the request byte for byte, then writes
// `answer` in one piece and closes its end.
class LinkServer {
 public:
  LinkServer(std::string expectedRequest, std::string answer)
      : m_expected(std::move(expectedRequest)),
        m_answer(std::move(answer)),
        m_acceptor(m_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        m_socket(m_context),
        m_request(kLinkMessageSize, '\0') {
    m_acceptor.async_accept(m_socket, [this](const std::error_code& error) {
      if (!error) ReadRequest();
    });
    m_thread = std::thread([this] { m_context.run(); });
  }
  ~LinkServer() {
    m_context.stop();
    m_thread.join();
  }

  uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  bool WaitAnswered() {
    return m_signal.Wait([this] { return m_nState != 0; }) && m_nState == 1;
  }

 private:
  void ReadRequest() {
    asio::async_read(m_socket, asio::buffer(&m_request[0], m_request.size()),
                     [this](const std::error_code& error, size_t) {
                       if (error || m_request != m_expected) return Finish(2);
                       asio::async_write(m_socket, asio::buffer(m_answer), [this](const std::error_code& e, size_t) {
                         std::error_code ignored;
                         m_socket.shutdown(tcp::socket::shutdown_send, ignored);
                         Finish(e ? 2 : 1);
                       });
                     });
  }
  void Finish(int state) {
    m_signal.Update([&] { m_nState = state; });
  }

  const std::string m_expected;
  const std::string m_answer;
  asio::io_context m_context;
  tcp::acceptor m_acceptor;
  tcp::socket m_socket;
  std::string m_request;
  Signal m_signal;
  int m_nState = 0;  // 1 answered, 2 wrong request or failed
  std::thread m_thread;
};

// Accepts connection after connection; on each, reads the request and then
// writes `answer` in small pieces, one write each, counting them.
class PieceServer {
 public:
  static constexpr size_t kPiece = 64;

  explicit PieceServer(std::string answer)
      : m_answer(std::move(answer)), m_acceptor(m_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    AcceptNext();
    m_thread = std::thread([this] { m_context.run(); });
  }
  ~PieceServer() {
    m_context.stop();
    m_thread.join();
  }

  uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  // Waits until connection `connection` (counted from 1) has had `pieces`
  // written, or ended.
  bool WaitPieces(int connection, size_t pieces) {
    return m_signal.Wait([&] { return m_nConnections == connection && (m_nPieces >= pieces || m_bEnded); });
  }

 private:
  struct Conn {
    explicit Conn(asio::io_context& context) : socket(context), request(kLinkMessageSize, '\0') {}
    tcp::socket socket;
    std::string request;
    size_t nWritten = 0;
  };

  void AcceptNext() {
    auto conn = std::make_shared<Conn>(m_context);
    m_acceptor.async_accept(conn->socket, [this, conn](const std::error_code& error) {
      if (error) return;
      m_signal.Update([&] {
        ++m_nConnections;
        m_nPieces = 0;
        m_bEnded = false;
      });
      asio::async_read(conn->socket, asio::buffer(&conn->request[0], conn->request.size()),
                       [this, conn](const std::error_code& e, size_t) {
                         if (e) return End();
                         WriteNext(conn);
                       });
      AcceptNext();
    });
  }
  void WriteNext(const std::shared_ptr<Conn>& conn) {
    const size_t size = std::min(kPiece, m_answer.size() - conn->nWritten);
    if (size == 0) return End();
    asio::async_write(conn->socket, asio::buffer(m_answer.data() + conn->nWritten, size),
                      [this, conn, size](const std::error_code& e, size_t) {
                        if (e) return End();
                        conn->nWritten += size;
                        m_signal.Update([&] { ++m_nPieces; });
                        WriteNext(conn);
                      });
  }
  void End() {
    m_signal.Update([&] { m_bEnded = true; });
  }

  const std::string m_answer;
  asio::io_context m_context;
  tcp::acceptor m_acceptor;
  Signal m_signal;  // guards the three fields below
  int m_nConnections = 0;
  size_t m_nPieces = 0;  // on the latest connection
  bool m_bEnded = false;
  std::thread m_thread;
};

class WaitingConnectorSink final : public IConnectorSink {
 public:
  void OnConnectResult(CHTTPConnector*, bool established) override {
    m_signal.Update([&] {
      ++m_nReports;
      m_bEstablished = established;
    });
  }
  // The first report's outcome; false also when none came.
  bool WaitEstablished() {
    return m_signal.Wait([this] { return m_nReports > 0; }) && m_bEstablished;
  }

 private:
  Signal m_signal;
  int m_nReports = 0;
  bool m_bEstablished = false;
};

// The connection's next owner: keeps what it receives until the close.
class MediaSink final : public Larkspan::INetPeerSink {
 public:
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  void OnRecvFrom(const char*, int, const char*, uint16_t) override {}
  void OnRecv(const char* data, int length) override {
    m_signal.Update([&] { m_received.append(data, static_cast<size_t>(length)); });
  }
  void OnSent(int) override {}
  void OnClose(int) override {
    m_signal.Update([&] { m_bClosed = true; });
  }
  void OnConnect(bool) override {}

  // Everything up to the server's close.
  bool WaitClosed(std::string* received) {
    if (!m_signal.Wait([this] { return m_bClosed; })) return false;
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    *received = m_received;
    return true;
  }

 private:
  Signal m_signal;
  std::string m_received;
  bool m_bClosed = false;
};

// Close on a thread of its own: a Close that never returns fails the run
// instead of hanging it.
void CloseWithinBound(CHTTPConnector* connector) {
  Signal signal;
  bool closed = false;
  std::thread closer([&] {
    connector->Close();
    signal.Update([&] { closed = true; });
  });
  if (!signal.Wait([&] { return closed; })) {
    std::fprintf(stderr, "CHTTPConnector::Close did not return\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  closer.join();
}

std::string NoiseMedia(size_t size) {
  std::string media(size, '\0');
  uint32_t x = 12345;
  for (char& c : media) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return media;
}

TEST(ConnectorOverLoopback, MediaInTheReplysWriteReachesTheNextOwnerWhole) {
  ASSERT_NE(0, InitLarkspan(2));
  const std::string media = NoiseMedia(300 * 1024);
  LinkServer server(Padded(RequestText("42", "00000012-00000034", "00000000-00000005", "1", "3")),
                    Padded(ReplyText("42", "00000012-00000034", "00000000-00000005", "1", "3")) + media);

  const LinkRecord link = ExampleLink();
  HostAddress local;
  HostAddress remote;
  std::strcpy(remote.szHost, "127.0.0.1");
  remote.wPort = server.Port();
  WaitingConnectorSink reports;
  RefPtr<CHTTPConnector> connector = MakeRef<CHTTPConnector>();
  ASSERT_TRUE(connector->Init(&reports, &link, &local, &remote));
  ASSERT_TRUE(connector->Start());
  const bool established = reports.WaitEstablished();
  Larkspan::INetPeer* peer = established ? connector->TakePeer() : nullptr;
  connector->Close();
  connector.Reset();
  ASSERT_TRUE(server.WaitAnswered()) << "the request was not the expected one";
  ASSERT_TRUE(established);
  ASSERT_NE(nullptr, peer);

  // As a session takes over a connection.
  MediaSink next;
  Larkspan::NetPeerConfig config;
  peer->GetConfig(&config);
  EXPECT_EQ(nullptr, config.pSink);
  config.pSink = &next;
  EXPECT_TRUE(peer->SetConfig(&config));
  EXPECT_TRUE(peer->Resume());
  std::string received;
  const bool closed = next.WaitClosed(&received);
  peer->Close();
  DelNetPeer(peer);
  ASSERT_TRUE(closed);
  ASSERT_EQ(media.size(), received.size());
  EXPECT_TRUE(media == received) << "media bytes differ";
}

// The endpoint closes connectors whenever it likes: here while the reply
// is still arriving, and after the hand-over with the media still flowing.
TEST(ConnectorOverLoopback, CloseWhileTheServersBytesKeepArriving) {
  ASSERT_NE(0, InitLarkspan(2));
  PieceServer server(Padded(ReplyText("42", "00000012-00000034", "00000000-00000005", "1", "3")) +
                     NoiseMedia(16 * 1024));
  const LinkRecord link = ExampleLink();
  HostAddress local;
  HostAddress remote;
  std::strcpy(remote.szHost, "127.0.0.1");
  remote.wPort = server.Port();
  for (size_t round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    WaitingConnectorSink reports;
    RefPtr<CHTTPConnector> connector = MakeRef<CHTTPConnector>();
    ASSERT_TRUE(connector->Init(&reports, &link, &local, &remote));
    ASSERT_TRUE(connector->Start());
    // 32 pieces make the reply: the early rounds close before it is whole.
    ASSERT_TRUE(server.WaitPieces(static_cast<int>(round) + 1, round * 3));
    CloseWithinBound(connector.Get());
  }
}

}  // namespace
