#pragma once
// zemrix media server: a conference media server for tests and demos.
//
// Each TCP connection starts with the 2048-byte link-setup request. The
// server checks it strictly (see ParseLinkRequest in WireFormat.h): a bad one
// is answered with a 2048-byte "HTTP/1.1 400 Bad Request" block and closed.
// A good one is answered with the 2048-byte reply "HTTP/1.1 200 OK\r\n" that
// repeats the request's roomid, selfmmid, srcmmid, mediatype and linknumber;
// then the connection carries stream records, which the server reads and
// counts.
//
// Links: connections whose requests name the same media type, srcmmid and
// linknumber form one link (parallel connections of one video link).
//
// How packets are read:
// - every record's packet header is checked (version 2, no padding, the
//   extension bit, no CSRC, payload type not 72 to 76, extension length 6,
//   SourceId not zero); a failing record is counted as a bad header and
//   dropped. Bytes that are not a record are skipped up to the next "Tq8R".
// - the payload type gives the kind: 0-8, 32-40, 95 audio; 96-102 video; 16
//   control (the keep-alive, counted apart); anything else, or a kind other
//   than the link's media type, is "foreign" and not merged.
// - a video packet whose payload is the single byte 0x30 is a stub (the
//   placeholder of a thinned frame, which keeps the frame's header): counted
//   as a stub, kept in the merged order, written nowhere.
// - payload type 101 is a DVR frame: a key frame (BitType 0) ends with the
//   DVR stream's 40-byte header and 28 CD CD CD, which are cut off. Payload
//   type 102 is a VVTK frame: it starts with the 20-byte prefix ("VVF0", the
//   access unit's length most significant byte first, type, number, time),
//   which is cut off. A DVR key frame without that ending, or a VVTK frame
//   whose prefix is missing or names another length, is a format error and
//   is written as it came.
//
// Figures (StreamFigures), per connection and per link:
// - sequence gaps: per link, the numbers missing from the merged order; per
//   connection, the numbers skipped between consecutive packets of that
//   connection (with parallel connections these are the other connections'
//   packets, so only a single-connection link expects 0).
// - frame age: arrival time minus the frame's timestamp, both relative to the
//   link's first frame, so that the two clocks need not agree. It grows when
//   frames queue up on the way.
//
// Merge: each link's frames are put back into SequenceNumber order (16-bit
// wrap unfolded) as CFrameMerger (LinkStats.h) describes; video links write
// them to DIR/<srcmmid>-<linknumber>.h264 when an output folder is set.
//
// Threads: the server runs one network thread of its own. Every public
// operation may be called from any thread while it runs; the queries return
// copies taken under the server's lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FaultMode.h"
#include "LinkStats.h"
#include "WireFormat.h"

namespace mediaserver {

struct ServerConfig {
  std::string strHost = "127.0.0.1";  // address to listen on
  uint16_t wPort = 0;                 // 0: any free port (see CMediaServer::Port)
  std::string strOutDir;              // empty: no files; else .h264 per video link and stats.json
  uint64_t qwReadRateBytesPerSec = 0;  // 0: read as fast as the data comes; else per link, 64 KiB receive buffers
  bool bReadRatePerConnection = false; // the rate paces each connection alone (independent paths), not the link
  bool bSendAudio = false;             // send an audio packet every 20 ms on each audio link
  FaultConfig fault;
  bool bKeepFrames = true;  // keep merged frames for MergedFrames (tests); the program turns it off
};

struct LinkId {
  int32_t nMediaType = 1;
  Mmid src;
  uint32_t dwLinkNumber = 0;
  bool operator==(const LinkId& o) const {
    return nMediaType == o.nMediaType && src == o.src && dwLinkNumber == o.dwLinkNumber;
  }
  bool operator<(const LinkId& o) const;
};
// "<srcmmid>-<linknumber>", the .h264 file's name without extension.
std::string LinkName(const LinkId& id);

struct ConnectionSnapshot {
  uint32_t dwId = 0;   // the server's number for the connection, from 1
  std::string strRemote;
  bool bOpen = false;
  std::string strEnd;  // why it ended: "closed by peer", "reset after N bytes", "server stopped", ...
  StreamFigures figures;
  uint64_t qwBytesSent = 0;   // reply and everything after it
  uint64_t qwWrites = 0;      // socket writes that carried them (split-reply: one per piece)
  uint64_t qwAudioSent = 0;   // audio packets sent (--send-audio)
};

struct LinkSnapshot {
  LinkId id;
  LinkParams params;  // of the link's first request
  StreamFigures figures;
  uint64_t qwMerged = 0;      // frames given out in merged order (stubs included)
  uint64_t qwLate = 0;        // came after their place had been given up
  uint64_t qwDuplicates = 0;
  uint64_t qwWrittenBytes = 0;  // bytes written to the .h264 file (or that would be, without a folder)
  uint32_t dwConnectionsOpen = 0;
  std::vector<ConnectionSnapshot> connections;
};

struct ServerSnapshot {
  uint64_t qwUptimeMs = 0;
  uint64_t qwAccepted = 0;        // TCP connections accepted
  uint64_t qwRefused = 0;         // requests that failed the checks
  uint64_t qwRejected = 0;        // good requests answered with the reject fault
  std::string strLastRefusal;     // what the last refused request got wrong
  uint32_t dwAwaitingRequest = 0;  // connections whose request is not complete yet
  std::vector<LinkSnapshot> links;  // ordered by LinkId

  const LinkSnapshot* Find(const LinkId& id) const;
};

// One sample of the once-a-second time series (cumulative figures).
struct SeriesSample {
  uint64_t qwTimeMs = 0;
  struct Link {
    LinkId id;
    uint32_t dwConnectionsOpen = 0;
    StreamFigures figures;
    int64_t nAgeMaxMs = 0;  // highest age during the second before
    uint64_t qwMerged = 0;
  };
  std::vector<Link> links;
};

class CConnection;

class CMediaServer {
 public:
  CMediaServer();
  ~CMediaServer();  // stops
  CMediaServer(const CMediaServer&) = delete;
  CMediaServer& operator=(const CMediaServer&) = delete;

  // Binds, listens and starts the network thread. False with `error` set
  // when the address cannot be used or the output folder not made. Once only.
  bool Start(const ServerConfig& config, std::string* error);
  uint16_t Port() const;
  // Closes every connection, gives out what the merges hold, writes the
  // files and joins the network thread. Idempotent.
  void Stop();

  ServerSnapshot Snapshot() const;
  std::vector<SeriesSample> Series() const;
  // The frames of a link in merged order (with ServerConfig::bKeepFrames).
  std::vector<MergedFrame> MergedFrames(const LinkId& id) const;
  // Their data concatenated: what the link's .h264 file holds.
  std::vector<uint8_t> MergedStream(const LinkId& id) const;
  // Waits until `done` holds for a snapshot, at most `timeout`; re-checked
  // whenever the figures change. True when it held.
  bool WaitUntil(const std::function<bool(const ServerSnapshot&)>& done, std::chrono::milliseconds timeout) const;

 private:
  friend class CConnection;
  class CImpl;
  std::unique_ptr<CImpl> m_pImpl;
};

// The summary printed on exit: one block per link.
std::string FormatSummary(const ServerSnapshot& snapshot);
// stats.json: the figures and the time series.
std::string FormatStatsJson(const ServerSnapshot& snapshot, const std::vector<SeriesSample>& series);

}  // namespace mediaserver
