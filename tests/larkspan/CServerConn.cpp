/*
 * The server's end of a TCP connection, driven by a test. One read loop collects, verifies or
 * echoes what arrives, and one write chain sends queued blocks and then a generated stream. Public
 * calls post their work to the socket's executor, which must run one handler at a time because the
 * loop and chain state has no lock. Results are updated through m_signal, where the waiting calls
 * see them. Handlers hold the connection through shared_from_this, so a shared_ptr must own it.
 */
#include "CServerConn.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <utility>

CServerConn::CServerConn(asio::ip::tcp::socket socket)
    : m_socket(std::move(socket)),
      m_wRemotePort(0),
      m_readBuffer(64 * 1024),
      m_nReadStep(m_readBuffer.size()),
      m_readTimer(m_socket.get_executor()) {
  std::error_code error;
  // If the peer has already gone, the call reports an error and the port stays 0.
  const asio::ip::tcp::endpoint remote = m_socket.remote_endpoint(error);
  if (!error) m_wRemotePort = remote.port();
}

void CServerConn::Collect() { StartReading(Mode::kCollect); }

void CServerConn::Verify(uint64_t seed) {
  // Set on the caller's thread before the read loop is posted, so no loop may be running yet.
  m_verify = Pattern(seed);
  StartReading(Mode::kVerify);
}

void CServerConn::Echo() { StartReading(Mode::kEcho); }

void CServerConn::VerifySlowly(uint64_t seed, size_t step, std::chrono::milliseconds pause) {
  m_verify = Pattern(seed);
  // The step must be above 0, as an empty read makes no progress. A step of 1000 reads up to 1000
  // bytes at a time and asks for a 4000-byte receive buffer.
  m_nReadStep = std::min(step, m_readBuffer.size());
  m_readPause = pause;
  // A fixed receive buffer, as the kernel would otherwise grow it for a
  // reader this slow and hold an unbounded share of what waits.
  asio::post(m_socket.get_executor(), [self = shared_from_this()] {
    std::error_code ignored;
    self->m_socket.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(4 * self->m_nReadStep)), ignored);
  });
  StartReading(Mode::kVerify);
}

void CServerConn::Hold() {
  // Takes effect before the next read. One already under way still completes and its bytes are
  // handled.
  asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->m_bHold = true; });
}

bool CServerConn::WaitHeld() {
  // False if the connection ended before the loop came to rest.
  return m_signal.Wait([&] { return m_bHeld || m_bEnded; }) && m_bHeld;
}

void CServerConn::Resume() {
  asio::post(m_socket.get_executor(), [self = shared_from_this()] {
    self->m_bHold = false;
    bool held = false;
    self->m_signal.Update([&] { std::swap(held, self->m_bHeld); });
    // Restarts the loop only if it had really stopped. If a read is still pending, it carries on
    // by itself, and a second loop would share its buffer.
    if (held) self->ReadNext();
  });
}

void CServerConn::StartReading(Mode mode) {
  asio::post(m_socket.get_executor(), [self = shared_from_this(), mode] {
    self->m_mode = mode;
    self->ReadNext();
  });
}

void CServerConn::ReadNext() {
  if (m_bHold) {
    m_signal.Update([&] { m_bHeld = true; });
    return;
  }
  if (m_readPause.count() == 0) {
    ReadNow();
    return;
  }
  m_readTimer.expires_after(m_readPause);
  // The timer's error is ignored: if the wait is cut short, the read simply starts sooner.
  m_readTimer.async_wait([self = shared_from_this()](const std::error_code&) { self->ReadNow(); });
}

void CServerConn::ReadNow() {
  m_socket.async_read_some(asio::buffer(m_readBuffer.data(), m_nReadStep), [self = shared_from_this()](
                                                                               const std::error_code& error,
                                                                               size_t bytes) {
    if (error) {
      // The peer's orderly end arrives as an error too, so this marks every way the loop can
      // finish.
      self->m_signal.Update([&] { self->m_bEnded = true; });
      return;
    }
    const char* data = self->m_readBuffer.data();
    switch (self->m_mode) {
      case Mode::kCollect:
        self->m_signal.Update([&] { self->m_received.append(data, bytes); });
        break;
      case Mode::kVerify:
        self->m_signal.Update([&] {
          // Compared at the stream position before it advances: with 1000 bytes verified, the next
          // 500 are checked against positions 1000 to 1499.
          if (!self->m_verify.Matches(data, self->m_nVerified, bytes)) self->m_bMismatch = true;
          self->m_nVerified += bytes;
        });
        break;
      case Mode::kEcho:
        // Copied, because the next read reuses the buffer while this block may still be waiting to
        // be written.
        self->Queue(std::string(data, bytes));
        break;
    }
    self->ReadNext();
  });
}

void CServerConn::Write(std::string bytes) {
  asio::post(m_socket.get_executor(), [self = shared_from_this(), b = std::move(bytes)]() mutable {
    self->Queue(std::move(b));
  });
}

void CServerConn::WriteStream(uint64_t total, uint64_t seed) {
  asio::post(m_socket.get_executor(), [self = shared_from_this(), total, seed] {
    self->m_stream = Pattern(seed);
    self->m_nStreamLeft = total;
    self->m_nStreamPosition = 0;
    // If a write is under way, its completion picks the stream up, so two writes never overlap on
    // the socket.
    if (!self->m_bWriting) self->WriteNext();
  });
}

void CServerConn::Close() {
  asio::post(m_socket.get_executor(), [self = shared_from_this()] {
    // Only the sending side is shut, and only once the queue and the stream are used up. Reading
    // goes on until the peer ends.
    self->m_bCloseAfterWrites = true;
    if (!self->m_bWriting) self->WriteNext();
  });
}

void CServerConn::Queue(std::string bytes) {
  m_writeQueue.push_back(std::move(bytes));
  if (!m_bWriting) WriteNext();
}

std::string CServerConn::NextStreamBlock() {
  // Random sizes put the block borders anywhere in the stream. The last block is cut to fit: with
  // 100 bytes left, a draw of 5000 gives 100.
  const uint64_t size = std::min<uint64_t>(m_nStreamLeft, std::uniform_int_distribution<uint64_t>(1, 65536)(m_random));
  std::string block(static_cast<size_t>(size), '\0');
  m_stream.Fill(&block[0], m_nStreamPosition, block.size());
  m_nStreamPosition += size;
  m_nStreamLeft -= size;
  return block;
}

void CServerConn::WriteNext() {
  // The stream is used only when the queue is empty, so queued blocks go out between its blocks.
  // Making one block at a time keeps a long stream out of memory.
  if (m_writeQueue.empty() && m_nStreamLeft > 0) m_writeQueue.push_back(NextStreamBlock());
  if (m_writeQueue.empty()) {
    m_bWriting = false;
    if (m_bCloseAfterWrites) {
      std::error_code ignored;
      m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    return;
  }
  m_bWriting = true;
  // The buffer only points at the front block, which therefore stays queued until its write
  // completes.
  asio::async_write(m_socket, asio::buffer(m_writeQueue.front()),
                    [self = shared_from_this()](const std::error_code& error, size_t bytes) {
                      if (error) {
                        // What is left is dropped, so a later Close finds nothing to send on the
                        // broken connection.
                        self->m_writeQueue.clear();
                        self->m_nStreamLeft = 0;
                        self->m_bWriting = false;
                        self->m_signal.Update([&] { self->m_bEnded = true; });
                        return;
                      }
                      self->m_writeQueue.pop_front();
                      self->m_signal.Update([&] { self->m_nWritten += bytes; });
                      self->WriteNext();
                    });
}

bool CServerConn::WaitReceived(size_t bytes) {
  return m_signal.Wait([&] { return m_received.size() >= bytes; });
}

std::string CServerConn::Received() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return m_received;
}

bool CServerConn::WaitVerified(uint64_t bytes) {
  // A mismatch ends the wait at once, and the result is then false however many bytes came.
  return m_signal.Wait([&] { return m_nVerified >= bytes || m_bMismatch; }, std::chrono::seconds(300)) &&
         !m_bMismatch;
}

uint64_t CServerConn::Verified() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return m_nVerified;
}

bool CServerConn::Mismatch() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return m_bMismatch;
}

bool CServerConn::WaitWritten(uint64_t bytes) {
  // Counts whole blocks that the local socket has taken, which does not mean that the peer has
  // read them.
  return m_signal.Wait([&] { return m_nWritten >= bytes; });
}

bool CServerConn::WaitEnded() {
  // Only the read loop or a failed write marks the end, so a connection that was never told to
  // read does not notice the peer closing.
  return m_signal.Wait([&] { return m_bEnded; });
}
