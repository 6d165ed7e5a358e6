#pragma once
// A small loopback server on its own thread: accepts every connection on
// 127.0.0.1 (a port of its own) and hands each one to the test in turn.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "CServerConn.h"
#include "Signal.h"

class CTestServer {
 public:
  CTestServer();
  ~CTestServer();

  uint16_t Port() const { return m_wPort; }
  // The next connection not handed out yet; null when none came in time.
  std::shared_ptr<CServerConn> Accept();

 private:
  void AcceptNext();

  asio::io_context m_context;
  asio::ip::tcp::acceptor m_acceptor;
  uint16_t m_wPort = 0;
  Signal m_signal;  // guards the two fields below
  std::vector<std::shared_ptr<CServerConn>> m_connections;
  size_t m_nHandedOut = 0;
  std::thread m_thread;
};
