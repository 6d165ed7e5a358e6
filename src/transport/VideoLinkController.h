#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "buffer/CGopArea.h"
#include "buffer/CPacket.h"
#include "frame/RefPtr.h"
#include "transport/LinkPacer.h"
#include "transport/LinkRateEstimator.h"

// What the controller asks its shell to do, in order.
struct LinkAction {
  enum class Kind {
    kWrite,         // write bytes [dwOffset, dwOffset + dwLength) of packet's stream record
    kClose,         // close the connection
    kReportClosed,  // tell the session a connection of the link ended
  };
  Kind kind = Kind::kWrite;
  uint32_t dwConnection = 0;
  RefPtr<CPacket> packet;  // kWrite: one reference, held until written
  uint32_t dwOffset = 0;   // into the record: 8 header bytes, then the packet
  uint32_t dwLength = 0;
};
using LinkActions = std::vector<LinkAction>;

// The decisions of one video link, with no lock, thread or socket: which GOP
// a packet joins, which connection writes which record slice when, how fast
// the link may go and what is thinned when it cannot keep up. Time comes in
// with every event; what to do goes out as actions.
//
// - Decodable by construction: a frame goes out only once every frame it
//   depends on (the earlier key and reference frames of its GOP, and the
//   frame's own earlier packets) was delivered or travels before it on the
//   same connection; a reference frame thinned away or lost with its
//   connection takes the rest of its GOP with it; a link starts with a key
//   frame; a frame whose 8-bit place in its GOP wrapped stays in its GOP.
// - One capacity estimate for the link, from the bytes its connections'
//   remote ends acknowledged while it had a backlog (LinkRateEstimator); the link
//   is paced at it (LinkPacer) and each connection keeps only a small budget
//   in flight, so the backlog stays here, where thinning reaches it.
// - Nothing older than two GOPs is sent, counting what is still on its way
//   ahead of it; a connection that delivers nothing for a while when another
//   does is given up; without an estimate (no connection,
//   or none measured yet) only the newest GOP is kept.
class VideoLinkController {
 public:
  struct Counters {
    uint64_t nPacketsSent = 0;    // records begun on a connection (control packets too)
    uint64_t nBytesSent = 0;      // stream bytes handed to the connections
    uint64_t nFramesTrimmed = 0;  // independent frames that lost their droppable tail
    uint64_t nFramesStubbed = 0;  // independent frames replaced by a stub
    uint64_t nFramesDropped = 0;  // frames dropped unsent: thinned, cut, too old, pruned, refused
    uint64_t nFramesLost = 0;     // frames in flight on a connection that ended
    uint64_t nStubsSent = 0;      // stubs begun on a connection
    uint32_t nConnections = 0;    // connections up now
  };

  // A connection's own figures (GetNetPeerDelivery), counted from its connect:
  // what its remote end acknowledged paces the link; what it is known to
  // have read (at most that) decides what a lost connection took with it.
  struct Delivery {
    uint64_t qwAccepted = 0;
    uint64_t qwAcked = 0;
    uint64_t qwDelivered = 0;
    uint32_t dwMinRttUs = 0;
  };

  static constexpr uint32_t kChunkBytes = 10240;
  static constexpr uint32_t kQueueMs = 80;              // in flight per connection, beyond the round trip
  static constexpr uint32_t kStartupBudgetBytes = 4 * kChunkBytes;
  // Below the peer's own bound on what it queues (1 MiB), which refuses more.
  static constexpr uint32_t kMaxBudgetBytes = 512 * 1024;
  static constexpr uint32_t kUnmeasuredBoundBytes = 8u << 20;  // the newest GOP, when there is no estimate
  static constexpr uint32_t kDefaultGopMs = 2000;
  // A connection that delivers nothing this long while another one does is
  // given up, as if its peer had closed.
  static constexpr uint32_t kConnectionStallMs = 8000;
  // A connection at its budget that has heard nothing this long may write
  // one chunk more: a remote end that made room does not always say so until
  // data comes again, and the chunk's acknowledgement tells.
  static constexpr uint32_t kWindowProbeMs = 50;
  // How often a link with frames waiting looks for acknowledgements.
  static constexpr uint32_t kAckPollMs = 2;

  VideoLinkController();

  // The area for GopSeq 0, as a new link has.
  bool Init();
  // A connection `id` joins; `baseline` is what it had carried already
  // (null: nothing, and its delivery is known only from Sent).
  void AddConnection(uint32_t id, const Delivery* baseline, uint32_t nowMs, LinkActions& out);
  void Push(CPacket* packet, uint32_t nowMs, LinkActions& out);
  // The connection's peer has taken `bytes` from its queue.
  void Sent(uint32_t id, uint32_t bytes, uint32_t nowMs, LinkActions& out);
  // The connection's figures now; takes effect at the next event.
  void Delivered(uint32_t id, const Delivery& delivery);
  // The connection ended (its peer closed, or a write was refused): what it
  // had not delivered is lost.
  void Closed(uint32_t id, uint32_t nowMs, LinkActions& out);
  // The host closes the newest connection; the session is not told.
  void RemoveNewest(uint32_t nowMs, LinkActions& out);
  // Time passes with no other event.
  void Tick(uint32_t nowMs, LinkActions& out);
  // How soon the link wants a Tick although no other event comes: frames
  // wait for the pacer, or for acknowledgements of what is in flight, which
  // no event announces. 0: nothing to wait for.
  uint32_t WakeDelayMs() const;
  // With nothing buffered, every connection not writing gets `control`.
  void KeepAlive(CPacket* control, uint32_t nowMs, LinkActions& out);
  // Closes every connection.
  void CloseAll(LinkActions& out);

  uint32_t CapacityBytesPerSecond() const { return m_estimator.RateBytesPerSecond(); }
  uint32_t BufferedBytes() const { return m_dwBufferedBytes; }
  size_t ConnectionCount() const { return m_connections.size(); }
  std::vector<uint32_t> ConnectionIds() const;
  const Counters& GetCounters() const { return m_counters; }

 private:
  struct RecordInFlight {
    uint32_t dwGop;
    uint32_t dwFrameSeq;
    bool bReference;
    uint64_t qwEnd;  // the connection's issued-byte count at the record's end
  };
  struct Connection {
    uint32_t dwId = 0;
    uint64_t qwIssued = 0;     // record bytes handed to the peer since it joined
    uint64_t qwSent = 0;       // of those, taken by the peer (Sent)
    uint64_t qwAcked = 0;      // of those, acknowledged: what budget and estimate count
    uint64_t qwDelivered = 0;  // of those, read: what settles the records in flight
    bool bMeasured = false;    // delivery comes from the peer's figures, not Sent
    uint64_t qwBaseline = 0;   // bytes it had accepted before it joined
    uint32_t dwMinRttUs = 0;
    uint32_t dwWaitingMs = 0;    // since when it waits on its bytes in flight
    uint32_t dwDeliveredMs = 0;  // when it last delivered anything
    bool bProgressed = false;    // delivered since the last decision
    std::deque<RecordInFlight> inFlight;  // records not yet delivered, oldest first
    uint32_t dwLastFrameSeq = 0;          // the newest frame it began
    bool bHasLast = false;
    RefPtr<CPacket> writing;              // the record being cut into chunks
    uint32_t dwWritingOffset = 0;
  };
  struct Gop {
    std::unique_ptr<CGopArea> area;
    bool bKey = false;  // its key frame was filed: its frames may go
  };
  using GopMap = std::map<uint32_t, Gop>;

  Gop* FindGop(const CPacket& packet, uint32_t nowMs);
  Gop* FileGop(uint32_t gopSeq);
  void PruneGops();
  void NoteKeyFrame(uint32_t nowMs);

  void Schedule(uint32_t nowMs, LinkActions& out);
  bool StartRecord(Connection& connection);
  void IssueChunk(Connection& connection, LinkActions& out);
  bool MaySend(const Connection& connection, uint32_t gop, uint32_t frameSeq) const;
  uint64_t InFlight(const Connection& connection) const;
  uint64_t Budget(const Connection& connection) const;
  bool MayWrite(const Connection& connection, uint32_t nowMs) const;
  void Settle(Connection& connection, uint64_t acked, uint64_t delivered);

  void FlowCtrl();
  void KeepNewestGop();
  void Reduce(uint32_t target);
  void DropStale(uint32_t nowMs);
  void CutGop(uint32_t gop, uint32_t frameSeq);
  void Drop(GopMap::iterator it);
  void Lose(Connection& connection);
  // Takes a connection out, closing it, and telling the session when `report`.
  void End(std::vector<Connection>::iterator it, bool report, LinkActions& out);
  void EndStalled(uint32_t nowMs, LinkActions& out);
  void DropIndependentFrame(uint32_t gop, uint32_t frameSeq);
  Connection* Find(uint32_t id);

  GopMap m_gops;
  uint32_t m_dwBufferedBytes = 0;  // bytes of every packet the GOP areas hold
  uint32_t m_dwNewestGop = 0;
  bool m_bHasNewest = false;
  uint32_t m_dwLastKeyMs = 0;
  uint32_t m_dwGopMs = kDefaultGopMs;
  uint32_t m_nKeys = 0;

  std::vector<Connection> m_connections;  // in the order they joined
  size_t m_nCursor = 0;                   // who is offered the next record first
  uint64_t m_qwLinkAcked = 0;             // over every connection, ever
  LinkRateEstimator m_estimator;
  LinkPacer m_pacer;
  Counters m_counters;
};
