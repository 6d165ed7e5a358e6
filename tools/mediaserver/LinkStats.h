#pragma once
// Figures of links and connections, and the merge of a link's parallel
// connections into one frame order. Pure: time comes in as milliseconds
// since the server started, no locks (the server holds its own).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "WireFormat.h"

namespace mediaserver {

// What a stream of packets carried. Kept per connection and per link.
struct StreamFigures {
  uint64_t qwBytes = 0;        // stream bytes received after the request
  uint64_t qwPackets = 0;      // records whose header passed the checks
  uint64_t qwKeyFrames = 0;    // video frames by BitType (stubs not counted)
  uint64_t qwRefFrames = 0;
  uint64_t qwIndepFrames = 0;
  uint64_t qwOtherFrames = 0;  // BitType above 2
  uint64_t qwStubs = 0;
  uint64_t qwAudio = 0;        // audio packets
  uint64_t qwControl = 0;      // control packets (payload type 16)
  uint64_t qwForeign = 0;      // packets of another kind than the link's, or of kind "other"
  uint64_t qwBadHeaders = 0;   // records whose header failed a check (dropped)
  uint64_t qwDamage = 0;       // places where the stream held no record
  uint64_t qwSkippedBytes = 0;
  uint64_t qwFormatErrors = 0;  // DVR key frames without trailer, VVTK frames without prefix
  uint64_t qwSeqGaps = 0;       // missing sequence numbers (see MediaServer.h)
  uint64_t qwOutOfOrder = 0;    // sequence number not above the last one of the same connection
  uint64_t qwAgeSamples = 0;    // frame age: arrival minus timestamp, relative to the link's first frame
  int64_t nAgeMinMs = 0;
  int64_t nAgeMaxMs = 0;
  int64_t nAgeLastMs = 0;
  int64_t nAgeSumMs = 0;
};

// One frame (or stub, or audio packet) of a link, in merged order.
struct MergedFrame {
  int64_t qwSeq = 0;        // extended sequence number (16-bit wraps unfolded)
  uint16_t wSeq = 0;        // as on the wire
  uint32_t dwTimestamp = 0;
  uint32_t dwFrameSeq = 0;
  uint8_t byPayloadType = 0;
  uint8_t byBitType = 0;
  bool bStub = false;
  uint32_t dwConnection = 0;   // the connection that carried it
  std::vector<uint8_t> data;  // the access unit as written to the .h264 file (empty for stubs)
};

// Puts the frames of a link's connections back into SequenceNumber order.
// Each connection carries its frames in rising order, so a missing number
// can only still come on an open connection whose last number is below it
// (or that has carried nothing yet). The lowest waiting frame is given out
// when no connection can still bring an earlier one, when more than
// `maxWaiting` frames wait, or when it waited longer than `maxWaitMs`.
class CFrameMerger {
 public:
  // A connection may trail another by its whole queue on a slow link, so a
  // frame waits for it for seconds before its place is given up.
  CFrameMerger(size_t maxWaiting = 1024, uint64_t maxWaitMs = 10000);

  void AddConnection(uint32_t connection);
  void CloseConnection(uint32_t connection, std::vector<MergedFrame>* out);
  struct AddResult {
    bool bKept = true;        // false: too late (its place was given up) or twice; dropped
    bool bOutOfOrder = false;  // not above the connection's last number
    uint64_t qwConnGap = 0;    // numbers skipped since the connection's last one
  };
  // Files a frame (its qwSeq is set here); frames that can be given out now
  // are appended to `out`.
  AddResult Add(uint32_t connection, MergedFrame frame, uint64_t nowMs, std::vector<MergedFrame>* out);
  // Gives out everything that waits (end of the link).
  void Flush(std::vector<MergedFrame>* out);

  uint64_t Gaps() const { return m_qwGaps; }
  uint64_t Late() const { return m_qwLate; }
  uint64_t Duplicates() const { return m_qwDuplicates; }
  size_t Waiting() const { return m_waiting.size(); }

 private:
  struct Held {
    MergedFrame frame;
    uint64_t qwArrivalMs;
  };
  struct Connection {
    bool bOpen = true;
    bool bAny = false;
    int64_t qwLast = 0;
  };

  int64_t Extend(uint16_t seq) const;
  bool EarlierMayCome(int64_t seq) const;
  void Release(uint64_t nowMs, bool force, std::vector<MergedFrame>* out);

  const size_t m_nMaxWaiting;
  const uint64_t m_qwMaxWaitMs;
  std::map<uint32_t, Connection> m_connections;
  std::map<int64_t, Held> m_waiting;
  bool m_bAnySeen = false;
  int64_t m_qwHighest = 0;  // highest extended number seen, the unfolding reference
  bool m_bStarted = false;  // a frame has been given out
  int64_t m_qwNext = 0;     // the number after the last one given out
  uint64_t m_qwGaps = 0;
  uint64_t m_qwLate = 0;
  uint64_t m_qwDuplicates = 0;
};

// Frame age relative to a link's first frame: (arrival − first arrival) −
// (timestamp − first timestamp), the timestamps read as wrapping 32-bit ms.
class CAgeClock {
 public:
  int64_t Age(uint32_t timestamp, uint64_t arrivalMs);

 private:
  bool m_bStarted = false;
  uint32_t m_dwFirstTimestamp = 0;
  uint64_t m_qwFirstArrivalMs = 0;
};

void AddAge(StreamFigures* figures, int64_t ageMs);

// --read-rate: spreads a link's reads (or, with --read-rate-per-connection,
// one connection's) so that together they take no more than the rate. Each read may take 20 ms worth of bytes (at least 512); the
// next read waits until the bytes taken have been paid for. Idle time earns
// no credit, so a link never bursts beyond one read.
class CReadPacer {
 public:
  explicit CReadPacer(uint64_t bytesPerSec = 0) : m_qwRate(bytesPerSec) {}

  // Microseconds to wait at `nowUs` before the next read; 0: read now.
  uint64_t WaitUs(uint64_t nowUs) const { return m_qwNextUs > nowUs ? m_qwNextUs - nowUs : 0; }
  size_t ReadSize(size_t bufferBytes) const;
  void OnRead(size_t bytes, uint64_t nowUs);

 private:
  uint64_t m_qwRate;
  uint64_t m_qwNextUs = 0;
};

}  // namespace mediaserver
