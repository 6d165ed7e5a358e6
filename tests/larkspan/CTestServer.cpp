/*
 * Runs a loopback listener whose socket work all happens on one thread, where a successful accept
 * appends a connection and starts the next accept. The test thread takes connections from that
 * list in order of arrival, both sides going through the signal's mutex.
 */
#include "CTestServer.h"

CTestServer::CTestServer() : m_acceptor(m_context) {
  const asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  m_acceptor.open(local.protocol());
  m_acceptor.bind(local);
  m_acceptor.listen(asio::socket_base::max_listen_connections);
  m_wPort = m_acceptor.local_endpoint().port();
  // An accept must be pending before the thread starts, since run() returns at once when it has no
  // work.
  AcceptNext();
  m_thread = std::thread([this] { m_context.run(); });
}

CTestServer::~CTestServer() {
  m_context.stop();
  m_thread.join();
  // The joined thread can no longer append here.
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  m_connections.clear();
}

void CTestServer::AcceptNext() {
  m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
    if (error) return;
    auto connection = std::make_shared<CServerConn>(std::move(socket));
    m_signal.Update([&] { m_connections.push_back(connection); });
    AcceptNext();
  });
}

std::shared_ptr<CServerConn> CTestServer::Accept() {
  std::shared_ptr<CServerConn> next;
  m_signal.Wait([this] { return m_connections.size() > m_nHandedOut; });
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  if (m_connections.size() > m_nHandedOut) next = m_connections[m_nHandedOut++];
  return next;
}
