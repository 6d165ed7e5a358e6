#pragma once
// The server's end of one loopback connection. Runs on the test server's
// thread; the test drives it from its own thread and waits on its progress.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Pattern.h"
#include "Signal.h"

class CServerConn : public std::enable_shared_from_this<CServerConn> {
 public:
  explicit CServerConn(asio::ip::tcp::socket socket);

  uint16_t RemotePort() const { return m_wRemotePort; }

  // Reading, once started, in one of three ways.
  void Collect();                // keep every byte (Received)
  void Verify(uint64_t seed);    // check the bytes against a pattern
  void Echo();                   // write every byte back
  // Verify, as a slow reader: at most `step` bytes a read, `pause` after each,
  // with a receive buffer fixed at a few steps.
  void VerifySlowly(uint64_t seed, size_t step, std::chrono::milliseconds pause);
  // Stops reading once the read under way has taken its bytes; WaitHeld
  // returns when it has, and from then on nothing is read until Resume.
  void Hold();
  bool WaitHeld();
  void Resume();

  void Write(std::string bytes);
  // Writes `total` bytes of a pattern in blocks of random sizes.
  void WriteStream(uint64_t total, uint64_t seed);
  // Ends the connection in order (after the queued writes).
  void Close();

  bool WaitReceived(size_t bytes);
  std::string Received();
  bool WaitVerified(uint64_t bytes);
  uint64_t Verified();
  bool Mismatch();
  bool WaitWritten(uint64_t bytes);
  bool WaitEnded();  // the client closed or the connection failed

 private:
  enum class Mode { kCollect, kVerify, kEcho };

  void StartReading(Mode mode);
  void ReadNext();
  void ReadNow();
  void Queue(std::string bytes);
  void WriteNext();
  std::string NextStreamBlock();

  asio::ip::tcp::socket m_socket;
  uint16_t m_wRemotePort;
  std::vector<char> m_readBuffer;
  size_t m_nReadStep;
  std::chrono::milliseconds m_readPause{0};
  bool m_bHold = false;
  asio::steady_timer m_readTimer;
  Mode m_mode = Mode::kCollect;
  Pattern m_verify{0};
  std::deque<std::string> m_writeQueue;
  bool m_bWriting = false;
  bool m_bCloseAfterWrites = false;
  Pattern m_stream{0};
  uint64_t m_nStreamLeft = 0;
  uint64_t m_nStreamPosition = 0;
  std::mt19937 m_random{7};

  Signal m_signal;  // guards the fields below
  std::string m_received;
  uint64_t m_nVerified = 0;
  uint64_t m_nWritten = 0;
  bool m_bMismatch = false;
  bool m_bEnded = false;
  bool m_bHeld = false;
};
