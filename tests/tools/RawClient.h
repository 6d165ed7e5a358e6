#pragma once
// A plain TCP client for the media server tests: every operation runs on
// its own io_context with a bound, so a server that misbehaves fails the test
// instead of hanging it.
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <vector>

class RawClient {
 public:
  static constexpr std::chrono::seconds kBound{20};

  bool Connect(uint16_t port) {
    asio::error_code ec;
    m_socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
    return !ec;
  }

  bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
  bool Send(const uint8_t* data, size_t size) {
    bool ok = false;
    asio::async_write(m_socket, asio::buffer(data, size), [&](const asio::error_code& ec, size_t) { ok = !ec; });
    return Run() && ok;
  }

  // Exactly `size` bytes; fewer when the connection ends or the bound passes.
  std::vector<uint8_t> Read(size_t size) {
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    asio::async_read(m_socket, asio::buffer(bytes), [&](const asio::error_code& ec, size_t n) {
      got = n;
      m_lastError = ec;
    });
    Run();
    bytes.resize(got);
    return bytes;
  }

  // Reads until the server ends the connection; its error tells how
  // (asio::error::eof for a close, connection_reset for a reset).
  std::vector<uint8_t> ReadToEnd() {
    std::vector<uint8_t> all;
    for (;;) {
      std::vector<uint8_t> piece = ReadSome();
      if (piece.empty()) return all;
      all.insert(all.end(), piece.begin(), piece.end());
    }
  }

  std::vector<uint8_t> ReadSome() {
    std::vector<uint8_t> bytes(65536);
    size_t got = 0;
    m_socket.async_read_some(asio::buffer(bytes), [&](const asio::error_code& ec, size_t n) {
      got = n;
      m_lastError = ec;
    });
    if (!Run()) m_lastError = asio::error::timed_out;
    bytes.resize(got);
    return bytes;
  }

  const asio::error_code& LastError() const { return m_lastError; }
  void Close() {
    asio::error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
  }

 private:
  // Runs the pending operation to its end; false (and the socket closed)
  // when the bound passed first.
  bool Run() {
    m_context.restart();
    m_context.run_for(kBound);
    if (m_context.stopped()) return true;
    Close();
    m_context.restart();
    m_context.run();
    return false;
  }

  asio::io_context m_context;
  asio::ip::tcp::socket m_socket{m_context};
  asio::error_code m_lastError;
};
