#pragma once
// A loopback server for the video stress test, on a thread of its own:
// accepts every connection, sends each a few stream records, reads what
// comes back as stream records and checks each one, and closes connections
// abruptly on request.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Signal.h"

class RecordServer {
 public:
  // `greeting` goes to every connection once it is accepted.
  explicit RecordServer(std::string greeting);
  ~RecordServer();

  uint16_t Port() const { return m_wPort; }
  // Closes one open connection (the `index`-th open one, modulo their count).
  void CloseOne(size_t index);
  // Waits until every accepted connection has ended; false after the bound.
  bool WaitAllEnded();

  uint64_t Records() const { return m_nRecords.load(); }
  uint64_t Damaged() const { return m_nDamaged.load(); }
  size_t Accepted();

 private:
  struct Conn;
  void AcceptNext();
  void ReadNext(const std::shared_ptr<Conn>& conn);
  void Parse(Conn& conn);
  void Ended(Conn& conn);

  const std::string m_greeting;
  asio::io_context m_context;
  asio::ip::tcp::acceptor m_acceptor;
  uint16_t m_wPort = 0;
  std::atomic<uint64_t> m_nRecords{0};
  std::atomic<uint64_t> m_nDamaged{0};
  Signal m_signal;                            // guards the two fields below
  std::vector<std::shared_ptr<Conn>> m_open;  // touched on the server thread, read under m_signal
  size_t m_nAccepted = 0;
  std::thread m_thread;
};
