/*
 * Resolves a name, then races one connection attempt against a timer on a private io_context. Both
 * handlers run inside context.run() on the calling thread, so they share the socket, the timer and
 * the result without a lock; run returns once both have finished.
 */
#include "AddressProbe.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

namespace {

std::string CauseOf(const asio::error_code& error) {
  if (error == asio::error::connection_refused) return "connection refused";
  if (error == asio::error::host_unreachable || error == asio::error::network_unreachable) return "unreachable";
  if (error == asio::error::timed_out || error == asio::error::operation_aborted) return "timed out";
  return error.message();
}

}  // namespace

std::string ProbeTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  asio::error_code error;
  const auto endpoints = resolver.resolve(host, std::to_string(port), error);
  if (error || endpoints.empty()) return "name does not resolve";
  asio::ip::tcp::socket socket(context);
  asio::steady_timer timer(context, timeout);
  asio::error_code result = asio::error::would_block;
  asio::async_connect(socket, endpoints, [&](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
    result = ec;
    timer.cancel();
  });
  timer.async_wait([&](const asio::error_code& ec) {
    // On expiry, closing the socket makes the connect end with operation_aborted, which CauseOf
    // words as "timed out". A cancelled timer arrives with an error and leaves the socket alone.
    if (!ec) socket.close();
  });
  context.run();
  return result ? CauseOf(result) : std::string();
}
