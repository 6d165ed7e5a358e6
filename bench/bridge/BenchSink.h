#pragma once
// A conference-side receiver for the bridge benchmarks: accepts links on
// loopback, answers the link-setup request, then reads the stream at a set
// rate (shared by all connections of the sink, or each connection's own)
// through a small receive buffer, and notes when each packet's last byte
// arrived. It may also write the video it received, as the media server
// does: its connections' frames put back in sequence order.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

struct Arrival {
  int64_t nMicros = 0;     // steady clock, when the record's last byte was read
  uint32_t dwFrameSeq = 0;
  uint32_t dwTimestamp = 0;
  uint16_t wSeq = 0;
  uint8_t byPayloadType = 0;
  uint8_t byBitType = 0;
  bool bStub = false;
  uint32_t dwBytes = 0;    // record bytes
  uint32_t dwConnection = 0;  // the sink's number for the connection, from 1
};

struct SinkOptions {
  uint64_t qwReadRate = 0;  // bytes per second over all connections; 0: as fast as they come
  bool bRatePerConnection = false;  // the rate paces each connection alone (independent paths)
  std::string strVideoFile;  // non-empty: the received access units go to this .h264 file
  int nReceiveBuffer = 0;   // SO_RCVBUF of accepted connections; 0: the system's
  bool bKeepArrivals = true;  // false: count bytes only (long runs)
  // The video file takes frames as they arrive, not merged by sequence
  // number: for links of one connection whose connections come one after
  // another (each made again after the last was lost).
  bool bArrivalOrder = false;
};

// How the sink answers link requests (a hostile or broken media server).
enum class ReplyFault {
  kNone,
  kSilent,      // never answers; keeps the connection open
  kShort,       // half the reply, then closes
  kTrickled,    // the whole reply, a few bytes at a time over 8 s
  kMismatched,  // a well-formed reply naming another link, then silence
};

class CBenchSink {
 public:
  CBenchSink();
  ~CBenchSink();
  bool Start(const SinkOptions& options, std::string* error);
  uint16_t Port() const;
  // Closes everything, joins the network thread and ends the video file
  // with the frames still held for their order; idempotent.
  void Stop();

  // Video packets received so far (control packets are left out).
  std::vector<Arrival> Arrivals() const;
  uint64_t Connections() const;
  uint64_t Bytes() const;
  uint32_t OpenConnections() const;
  // Waits, at most `bound`, until every connection has been closed by its
  // sender and read to its end.
  void AwaitAllClosed(std::chrono::seconds bound) const;
  // Resets the n-th open connection (modulo their count), as a peer that
  // goes away would.
  void ResetOne(uint32_t n);
  // Applies to link requests read from now on.
  void SetReplyFault(ReplyFault fault);
  // A peer that stops reading (its receive buffer fills) and resumes.
  void SetPaused(bool paused);
  // A media server that goes away and comes back: closes the listener and
  // every connection; Reopen listens again on the same port.
  void CloseListener();
  bool ReopenListener(std::string* error);
  // When the last video packet arrived (steady clock); 0 before the first.
  int64_t LastVideoMicros() const;

  class CImpl;

 private:
  std::unique_ptr<CImpl> m_pImpl;
};

int64_t NowMicros();

}  // namespace bench
