/*
 * Accepts loopback connections, greets each one and checks the stream records it sends back.
 * Accepting, reading and parsing run as handlers on one server thread, where each read parses what
 * arrived and then starts the next. A read error leads to Ended, which takes the connection off
 * the open list. Callers on other threads see that list and the accepted count only through
 * m_signal, and the record counters are atomic.
 */
#include "RecordServer.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>

#include "buffer/CPacket.h"
#include "frame/RefPtr.h"

namespace {

// What the stress test's packets carry: a stub's byte, or payload bytes
// counting up from the packet's PacketSeq (as the test packets are built).
bool PacketLooksRight(const uint8_t* packet, uint32_t length) {
  if (length < 41) return false;
  const uint8_t* payload = packet + 40;
  const uint32_t payloadLength = length - 40;
  if (payloadLength == 1 && payload[0] == 0x30) return true;
  RefPtr<CPacket> parsed = RefPtr<CPacket>::Adopt(CPacket::Create());
  if (!parsed || !parsed->ParseFrom(packet, length)) return false;
  const uint16_t packetSeq = parsed->GetPacketSeq();
  // The expected byte wraps at 256: from PacketSeq 254 the payload runs 254, 255, 0, 1.
  for (uint32_t i = 0; i < payloadLength; ++i)
    if (payload[i] != static_cast<uint8_t>(packetSeq + i)) return false;
  return true;
}

}  // namespace

struct RecordServer::Conn {
  explicit Conn(asio::ip::tcp::socket s) : socket(std::move(s)), buffer(64 * 1024) {}
  asio::ip::tcp::socket socket;
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> pending;  // bytes of a record not complete yet
  bool bEnded = false;
};

RecordServer::RecordServer(std::string greeting)
    : m_greeting(std::move(greeting)),
      m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // Binding to port 0 lets the system pick a free one, so the real number has to be read back.
  m_wPort = m_acceptor.local_endpoint().port();
  // Must come before the thread starts: run() returns as soon as the context has no work.
  AcceptNext();
  m_thread = std::thread([this] { m_context.run(); });
}

RecordServer::~RecordServer() {
  // Stop and join first, so that no handler is using the sockets or the open list when they are
  // closed below.
  m_context.stop();
  m_thread.join();
  std::error_code ignored;
  m_acceptor.close(ignored);
  for (auto& conn : m_open) conn->socket.close(ignored);
}

void RecordServer::AcceptNext() {
  m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
    if (error) return;
    auto conn = std::make_shared<Conn>(std::move(socket));
    m_signal.Update([&] {
      m_open.push_back(conn);
      ++m_nAccepted;
    });
    // The handler's copy of the pointer keeps the text alive until the asynchronous write is done.
    auto greeting = std::make_shared<std::string>(m_greeting);
    asio::async_write(conn->socket, asio::buffer(*greeting), [greeting](const std::error_code&, size_t) {});
    ReadNext(conn);
    AcceptNext();
  });
}

void RecordServer::ReadNext(const std::shared_ptr<Conn>& conn) {
  conn->socket.async_read_some(asio::buffer(conn->buffer), [this, conn](const std::error_code& error, size_t bytes) {
    if (error) {
      Ended(*conn);
      return;
    }
    // Copied out before the next read starts, since that read reuses the buffer.
    conn->pending.insert(conn->pending.end(), conn->buffer.begin(), conn->buffer.begin() + bytes);
    Parse(*conn);
    ReadNext(conn);
  });
}

// Every record must be whole and right: a hole in one shows as damage.
void RecordServer::Parse(Conn& conn) {
  size_t at = 0;
  std::vector<uint8_t>& bytes = conn.pending;
  while (bytes.size() - at >= 8) {
    const uint8_t* head = bytes.data() + at;
    const uint32_t length = head[4] | (head[5] << 8) | (head[6] << 16) | (uint32_t{head[7]} << 24);
    if (std::string(head, head + 4) != "Tq8R" || length < 40 || length > (1u << 20)) {
      ++m_nDamaged;
      bytes.clear();  // nothing after this can be trusted
      return;
    }
    // An incomplete record waits for more bytes. With 150 pending and packets of 100, one record
    // of 108 is consumed and 42 bytes stay.
    if (bytes.size() - at - 8 < length) break;
    if (!PacketLooksRight(head + 8, length) && length != 72) ++m_nDamaged;  // 72: the control packet
    ++m_nRecords;
    at += 8 + length;
  }
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

void RecordServer::Ended(Conn& conn) {
  std::error_code ignored;
  conn.socket.close(ignored);
  // The read handler still holds a reference, so erasing the list's one does not destroy conn
  // here.
  m_signal.Update([&] {
    conn.bEnded = true;
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(), [&](const std::shared_ptr<Conn>& c) { return c.get() == &conn; }),
                 m_open.end());
  });
}

void RecordServer::CloseOne(size_t index) {
  // Posted so that the socket is touched on the server thread, not the caller's.
  asio::post(m_context, [this, index] {
    std::shared_ptr<Conn> conn;
    {
      std::lock_guard<std::mutex> lock(m_signal.Mutex());
      if (m_open.empty()) return;
      // With three open, index 7 closes the one at position 1; the check above keeps the modulo
      // from dividing by zero.
      conn = m_open[index % m_open.size()];
    }
    std::error_code ignored;
    conn->socket.close(ignored);  // its pending read ends with an error, then Ended
  });
}

bool RecordServer::WaitAllEnded() {
  return m_signal.Wait([this] { return m_open.empty(); });
}

size_t RecordServer::Accepted() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return m_nAccepted;
}
