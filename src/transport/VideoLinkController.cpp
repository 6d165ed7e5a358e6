/*
 * Turns each event of a link into changes to its buffered frames and a list of actions for the
 * caller. Push files a packet in its GOP; Schedule then picks connections, StartRecord takes a
 * packet out of its GOP and IssueChunk slices it into writes. Sent or Delivered leads to Settle,
 * which frees finished records and counts the bytes the rate estimate is made from. Every change
 * to a GOP area must be matched in m_dwBufferedBytes, because thinning, keep-alives, wake-ups and
 * the idle test all read that total.
 */
#include "transport/VideoLinkController.h"

#include <algorithm>
#include <new>

#include "buffer/StreamRecord.h"
#include "platform/DebugOutput.h"
#include "transport/VideoSendRules.h"

namespace {

constexpr uint8_t kBitTypeKey = 0;
constexpr uint8_t kBitTypeIndependent = 2;
constexpr uint32_t kMinGopMs = 500;
constexpr uint32_t kMaxGopMs = 10000;
constexpr uint32_t kWrapSpan = 256;  // SubSeqInGop is 8 bits

uint32_t RecordLength(const CPacket& packet) { return StreamRecord::kHeaderSize + packet.GetLength(); }

}  // namespace

VideoLinkController::VideoLinkController() : m_pacer(kChunkBytes) {}

// The area made here has no key frame yet, so FindGop refuses other frames for it and StartRecord
// passes it over until one is filed. A repeated call finds it and changes nothing.
bool VideoLinkController::Init() { return m_gops.count(0) != 0 || FileGop(0) != nullptr; }

void VideoLinkController::AddConnection(uint32_t id, const Delivery* baseline, uint32_t nowMs, LinkActions& out) {
  Connection connection;
  connection.dwId = id;
  connection.dwWaitingMs = nowMs;
  // bMeasured settles for good where progress comes from: with a baseline, Delivered reports it
  // and Sent only counts; without one, Delivered is ignored and Sent stands in for acknowledgement
  // and delivery alike.
  if (baseline) {
    connection.bMeasured = true;
    connection.qwBaseline = baseline->qwAccepted;
    connection.dwMinRttUs = baseline->dwMinRttUs;
  }
  m_connections.push_back(std::move(connection));
  m_counters.nConnections = static_cast<uint32_t>(m_connections.size());
  Schedule(nowMs, out);
}

void VideoLinkController::Push(CPacket* packet, uint32_t nowMs, LinkActions& out) {
  if (!packet) return;
  Gop* const gop = FindGop(*packet, nowMs);
  if (gop && gop->area->AddPacket(packet, nowMs))
    m_dwBufferedBytes += packet->GetLength();
  else
    ++m_counters.nFramesDropped;
  // Sending comes before thinning, so a packet that can leave at once is off the buffered total
  // before FlowCtrl judges it.
  Schedule(nowMs, out);
  FlowCtrl();
}

void VideoLinkController::Sent(uint32_t id, uint32_t bytes, uint32_t nowMs, LinkActions& out) {
  if (Connection* const connection = Find(id)) {
    connection->qwSent = std::min(connection->qwSent + bytes, connection->qwIssued);
    if (!connection->bMeasured) Settle(*connection, connection->qwSent, connection->qwSent);
  }
  Schedule(nowMs, out);
}

void VideoLinkController::Delivered(uint32_t id, const Delivery& delivery) {
  Connection* const connection = Find(id);
  if (!connection || !connection->bMeasured) return;
  connection->dwMinRttUs = delivery.dwMinRttUs;
  const uint64_t base = connection->qwBaseline;
  // Figures count from the connect, so what was accepted before joining is taken off: with a
  // baseline of 5000, a count of 9000 gives 4000, and 4000 gives 0 rather than wrapping round.
  const auto own = [base](uint64_t count) { return count > base ? count - base : 0; };
  Settle(*connection, own(delivery.qwAcked), own(delivery.qwDelivered));
}

void VideoLinkController::Closed(uint32_t id, uint32_t nowMs, LinkActions& out) {
  const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                               [id](const Connection& c) { return c.dwId == id; });
  if (it == m_connections.end()) return;
  End(it, true, out);
  Schedule(nowMs, out);
}

void VideoLinkController::RemoveNewest(uint32_t nowMs, LinkActions& out) {
  if (m_connections.empty()) return;
  End(std::prev(m_connections.end()), false, out);
  Schedule(nowMs, out);
}

void VideoLinkController::End(std::vector<Connection>::iterator it, bool report, LinkActions& out) {
  // The lost records must be handled before the erase destroys them, and before a later Schedule
  // could offer another connection frames that depend on them.
  Lose(*it);
  LinkAction close;
  close.kind = LinkAction::Kind::kClose;
  close.dwConnection = it->dwId;
  out.push_back(close);
  if (report) {
    LinkAction told = close;
    told.kind = LinkAction::Kind::kReportClosed;
    out.push_back(told);
  }
  m_connections.erase(it);
  m_counters.nConnections = static_cast<uint32_t>(m_connections.size());
  if (m_connections.empty()) {
    // What an ended connection measured says nothing of the next one.
    m_estimator = LinkRateEstimator();
    // m_qwLinkAcked runs on without a reset, since a fresh estimator takes its first reading as
    // the start of its window.
    m_pacer = LinkPacer(kChunkBytes);
    m_nCursor = 0;
  }
}

// A connection whose peer stopped taking bytes without closing holds its
// frames, and the GOPs behind them, for ever; while another connection of the
// link delivers, the link is not stalled, that connection is.
void VideoLinkController::EndStalled(uint32_t nowMs, LinkActions& out) {
  // Both times used here are refreshed by Schedule just before. With bytes in flight since 1000
  // and none acknowledged, a connection is ended at 9000, provided another one has delivered after
  // 1000.
  bool anyDelivering = false;
  for (const Connection& connection : m_connections)
    anyDelivering = anyDelivering || nowMs - connection.dwDeliveredMs < kConnectionStallMs;
  if (!anyDelivering) return;
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    if (InFlight(*it) > 0 && nowMs - it->dwWaitingMs >= kConnectionStallMs) {
      // Erasing from the vector invalidates the iterator and moves later connections down, so the
      // saved index then names the next one to look at.
      const size_t at = static_cast<size_t>(it - m_connections.begin());
      End(it, true, out);
      it = m_connections.begin() + static_cast<std::ptrdiff_t>(at);
    } else {
      ++it;
    }
  }
}

void VideoLinkController::Tick(uint32_t nowMs, LinkActions& out) { Schedule(nowMs, out); }

void VideoLinkController::KeepAlive(CPacket* control, uint32_t nowMs, LinkActions& out) {
  if (!control || m_dwBufferedBytes != 0) return;
  for (Connection& connection : m_connections) {
    // A record half written must be finished first; a control packet put between its chunks would
    // break up the byte stream.
    if (connection.writing) continue;
    connection.writing = RefPtr<CPacket>(control);
    connection.dwWritingOffset = 0;
    // The control packet skips the budget and pacer tests, though its bytes are still spent and
    // count as in flight. It gets no entry in inFlight, so losing it costs no frame.
    ++m_counters.nPacketsSent;
    while (connection.writing) IssueChunk(connection, out);
  }
  Schedule(nowMs, out);
}

void VideoLinkController::CloseAll(LinkActions& out) {
  while (!m_connections.empty()) End(std::prev(m_connections.end()), false, out);
}

std::vector<uint32_t> VideoLinkController::ConnectionIds() const {
  std::vector<uint32_t> ids;
  for (const Connection& connection : m_connections) ids.push_back(connection.dwId);
  return ids;
}

// --- GOPs ------------------------------------------------------------------

VideoLinkController::Gop* VideoLinkController::FindGop(const CPacket& packet, uint32_t nowMs) {
  // Frame 1003 at place 3 belongs to GOP 1000. Frame 1260 of the same GOP has a wrapped place of 4
  // and works out as 1256; that is 256 past 1000, a whole wrap, so the test below puts it back in
  // GOP 1000 if that is the newest.
  const uint32_t gopSeq = packet.GetFrameSeq() - packet.GetSubSeqInGop();
  const bool key = packet.GetBitType() == kBitTypeKey;
  auto held = m_gops.find(gopSeq);
  if (!key) {
    // A frame whose place in the GOP wrapped past 255 still belongs to the
    // newest GOP; a frame of a GOP whose key frame never came cannot decode.
    if (held == m_gops.end() && m_bHasNewest && (gopSeq - m_dwNewestGop) % kWrapSpan == 0 &&
        static_cast<int32_t>(packet.GetFrameSeq() - m_dwNewestGop) > 0)
      held = m_gops.find(m_dwNewestGop);
    return held != m_gops.end() && held->second.bKey ? &held->second : nullptr;
  }
  Gop* gop = held != m_gops.end() ? &held->second : nullptr;
  if (!gop) {
    const bool empty = m_gops.empty();
    switch (VideoSendRules::ChooseGopArea(gopSeq, false, empty, empty ? 0 : m_gops.begin()->first)) {
      case VideoSendRules::GopAction::kRefuse:
        return nullptr;
      case VideoSendRules::GopAction::kRestart:
        while (!m_gops.empty()) Drop(m_gops.begin());
        // After a restart the new frames may be numbered below what a connection last carried, and
        // MaySend would hold them back for being out of order.
        for (Connection& connection : m_connections) connection.bHasLast = false;
        break;
      case VideoSendRules::GopAction::kCreate:
      case VideoSendRules::GopAction::kUse:
        PruneGops();
        break;
    }
    gop = FileGop(gopSeq);
    if (!gop) return nullptr;
  }
  // A key frame can come in several packets; only the first marks the GOP and is timed, or the GOP
  // length would be measured between packets of one frame.
  if (!gop->bKey) {
    gop->bKey = true;
    NoteKeyFrame(nowMs);
  }
  if (m_bHasNewest && m_dwNewestGop != gopSeq) {
    const auto previous = m_gops.find(m_dwNewestGop);
    if (previous != m_gops.end()) previous->second.area->KeepFirstReference(false);
  }
  gop->area->KeepFirstReference(true);
  m_dwNewestGop = gopSeq;
  m_bHasNewest = true;
  return gop;
}

VideoLinkController::Gop* VideoLinkController::FileGop(uint32_t gopSeq) {
  Gop gop;
  gop.area.reset(new (std::nothrow) CGopArea);
  if (!gop.area) return nullptr;
  // Running out of memory becomes a null result, which makes Push count the packet as dropped; the
  // area is freed with the local Gop.
  try {
    return &m_gops.emplace(gopSeq, std::move(gop)).first->second;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void VideoLinkController::PruneGops() {
  if (m_gops.empty()) return;
  size_t count = VideoSendRules::GopAreasToPrune(m_gops.size(), m_gops.begin()->second.area->IsEmpty());
  for (; count > 0; --count) Drop(m_gops.begin());
}

// Two GOPs of age is the most a frame may have; the GOP's length is measured
// between key frames.
void VideoLinkController::NoteKeyFrame(uint32_t nowMs) {
  // The first key frame has no predecessor, so the default length stays. After that, a gap of 3000
  // ms is taken as it is, 200 becomes 500 and 60000 becomes 10000.
  if (m_nKeys++ > 0) m_dwGopMs = std::min(std::max(nowMs - m_dwLastKeyMs, kMinGopMs), kMaxGopMs);
  m_dwLastKeyMs = nowMs;
}

void VideoLinkController::Drop(GopMap::iterator it) {
  // The area's counts have to be read before the erase destroys it.
  m_counters.nFramesDropped += it->second.area->FramesHeld();
  m_dwBufferedBytes -= static_cast<uint32_t>(it->second.area->GetTotalBytes());
  m_gops.erase(it);
}

void VideoLinkController::CutGop(uint32_t gop, uint32_t frameSeq) {
  const auto it = m_gops.find(gop);
  // The GOP may have been pruned or dropped while its frame was on its way; then nothing is left
  // to cut.
  if (it == m_gops.end()) return;
  uint32_t frames = 0;
  m_dwBufferedBytes -= it->second.area->CutFrom(frameSeq, &frames);
  m_counters.nFramesDropped += frames;
}

// --- Sending ---------------------------------------------------------------

void VideoLinkController::Schedule(uint32_t nowMs, LinkActions& out) {
  // The order of the steps matters. Progress noted by Settle becomes times first, as EndStalled
  // reads them; stale frames go before any is offered; the pacer advances before it is asked. The
  // estimator comes last, because the limit it is told holds from now until the next call.
  for (Connection& connection : m_connections) {
    if (connection.bProgressed) connection.dwDeliveredMs = nowMs;
    if (connection.bProgressed || InFlight(connection) == 0) connection.dwWaitingMs = nowMs;
    connection.bProgressed = false;
  }
  EndStalled(nowMs, out);
  DropStale(nowMs);
  m_pacer.Advance(m_estimator.RateBytesPerSecond(), nowMs, m_estimator.IsFinding());
  bool pacerHeld = false;
  // Each round gives a connection one chunk at most, so they share the paced budget. The loop ends
  // when a round issues nothing or the pacer refuses.
  for (bool progress = true; progress && !pacerHeld;) {
    progress = false;
    const size_t count = m_connections.size();
    for (size_t k = 0; k < count && !pacerHeld; ++k) {
      // The remainder keeps the cursor in range even after connections were erased.
      const size_t index = (m_nCursor + k) % count;
      Connection& connection = m_connections[index];
      if (!MayWrite(connection, nowMs)) continue;
      if (!m_pacer.MaySend()) {
        pacerHeld = true;
        break;
      }
      if (!connection.writing) {
        if (!StartRecord(connection)) continue;
        // The turn passes on only when a record begins, not with each chunk; with three
        // connections, index 2 hands it to 0.
        m_nCursor = (index + 1) % count;
      }
      IssueChunk(connection, out);
      progress = true;
    }
  }
  // A record being written has already left m_dwBufferedBytes, so it is looked for separately;
  // otherwise the link would seem idle during its last record.
  bool waiting = m_dwBufferedBytes != 0;
  bool allAtBudget = true;
  for (const Connection& connection : m_connections) {
    waiting = waiting || connection.writing;
    allAtBudget = allAtBudget && InFlight(connection) >= Budget(connection);
  }
  using Limit = LinkRateEstimator::Limit;
  Limit limit = Limit::kIdle;
  // Only when every connection is at its budget and the pacer did not refuse does the network
  // count as the limit. Buffered frames without a connection count as idle, so they don't distort
  // the estimate.
  if (waiting && !m_connections.empty()) limit = allAtBudget && !pacerHeld ? Limit::kNetwork : Limit::kHeld;
  m_estimator.Update(m_qwLinkAcked, limit, nowMs);
}

uint32_t VideoLinkController::WakeDelayMs() const {
  bool waiting = m_dwBufferedBytes != 0;
  bool inFlight = false;
  for (const Connection& connection : m_connections) {
    waiting = waiting || connection.writing;
    inFlight = inFlight || InFlight(connection) != 0;
  }
  if (!waiting || m_connections.empty()) return 0;
  // The wait is never below the poll interval: a budget that recovers in 1 ms still gives 2.
  if (!m_pacer.MaySend()) return std::max(m_pacer.MsUntilSend(), kAckPollMs);
  // Frames that wait with nothing in flight wait for frames to come, not time.
  return inFlight ? kAckPollMs : 0;
}

bool VideoLinkController::StartRecord(Connection& connection) {
  // GOPs are tried from the lowest number up, and one whose frames must all wait is passed over.
  // Once a connection has begun a later GOP, MaySend refuses it the earlier frames, which are then
  // left to other connections.
  for (auto& entry : m_gops) {
    if (!entry.second.bKey || entry.second.area->IsEmpty()) continue;
    const uint32_t gop = entry.first;
    bool stub = false;
    RefPtr<CPacket> packet = entry.second.area->PopPacketIf(
        [&](uint32_t frameSeq, bool) { return MaySend(connection, gop, frameSeq); }, &stub);
    if (!packet) continue;
    m_dwBufferedBytes -= packet->GetLength();
    RecordInFlight record;
    record.dwGop = gop;
    record.dwFrameSeq = packet->GetFrameSeq();
    record.bReference = packet->GetBitType() != kBitTypeIndependent;
    // The end is fixed before any chunk is issued: with 20000 bytes issued, a packet of 1000 and
    // its 8 header bytes end at 21008.
    record.qwEnd = connection.qwIssued + RecordLength(*packet);
    connection.inFlight.push_back(record);
    connection.dwLastFrameSeq = record.dwFrameSeq;
    connection.bHasLast = true;
    connection.writing = std::move(packet);
    connection.dwWritingOffset = 0;
    ++m_counters.nPacketsSent;
    if (stub) ++m_counters.nStubsSent;
    return true;
  }
  return false;
}

void VideoLinkController::IssueChunk(Connection& connection, LinkActions& out) {
  const uint32_t length = RecordLength(*connection.writing);
  LinkAction write;
  write.kind = LinkAction::Kind::kWrite;
  write.dwConnection = connection.dwId;
  write.dwOffset = connection.dwWritingOffset;
  // A record of 25000 bytes goes out as 10240, 10240 and 4520. Each action holds its own reference
  // to the packet, so `writing` can be cleared with the last slice.
  write.dwLength = std::min(kChunkBytes, length - connection.dwWritingOffset);
  write.packet = connection.writing;
  connection.dwWritingOffset += write.dwLength;
  connection.qwIssued += write.dwLength;
  m_counters.nBytesSent += write.dwLength;
  m_pacer.Spend(write.dwLength);
  if (connection.dwWritingOffset == length) connection.writing = nullptr;
  out.push_back(std::move(write));
}

// A frame may go on `connection` unless something it depends on is still
// on its way on another one: were that connection lost, it would arrive
// without it. Frames follow their chain on the connection that carries it.
// Each connection carries frames in ascending order, as receivers merge them.
bool VideoLinkController::MaySend(const Connection& connection, uint32_t gop, uint32_t frameSeq) const {
  // The signed difference keeps the order right when the sequence wraps, and a difference of zero
  // lets the further packets of one frame follow.
  if (connection.bHasLast && static_cast<int32_t>(frameSeq - connection.dwLastFrameSeq) < 0) return false;
  for (const Connection& other : m_connections) {
    if (&other == &connection) continue;
    for (const RecordInFlight& record : other.inFlight) {
      if (record.dwGop != gop) continue;
      // With reference frame 12 in flight elsewhere, frame 13 must wait or go on that same
      // connection. An independent frame 12 would not hold it back, but its own remaining packets
      // may not be split between connections.
      if (record.dwFrameSeq == frameSeq || (record.bReference && record.dwFrameSeq < frameSeq)) return false;
    }
  }
  return true;
}

uint64_t VideoLinkController::InFlight(const Connection& connection) const {
  return connection.qwIssued - connection.qwAcked;
}

// Tens of milliseconds at the connection's share of the link, beyond its
// round trip; one chunk at least, a fixed start until the link is measured,
// and never more than a peer's send queue takes.
uint64_t VideoLinkController::Budget(const Connection& connection) const {
  const uint32_t rate = m_estimator.RateBytesPerSecond();
  if (rate == 0) return kStartupBudgetBytes;
  const uint64_t windowMs = kQueueMs + connection.dwMinRttUs / 1000;
  // At 1000000 bytes per second, a round trip of 20 ms and two connections, the window is 100 ms
  // and each share is 50000 bytes.
  const uint64_t share = uint64_t{rate} * windowMs / 1000 / std::max<size_t>(m_connections.size(), 1);
  return std::min<uint64_t>(std::max<uint64_t>(share, kChunkBytes), kMaxBudgetBytes);
}

bool VideoLinkController::MayWrite(const Connection& connection, uint32_t nowMs) const {
  const uint64_t inFlight = InFlight(connection);
  const uint64_t budget = Budget(connection);
  if (inFlight < budget) return true;
  // With a budget of 50000, this opens between 50000 and 60239 bytes in flight, so probing stops
  // about one chunk past the budget until something is acknowledged.
  return connection.bMeasured && inFlight < budget + kChunkBytes && nowMs - connection.dwWaitingMs >= kWindowProbeMs;
}

void VideoLinkController::Settle(Connection& connection, uint64_t acked, uint64_t delivered) {
  // The clamps keep delivered <= acked <= issued, which the unsigned subtraction in InFlight
  // relies on. Lower, older figures change nothing.
  acked = std::min(acked, connection.qwIssued);
  delivered = std::min(delivered, acked);
  if (acked > connection.qwAcked) {
    m_qwLinkAcked += acked - connection.qwAcked;
    connection.qwAcked = acked;
    connection.bProgressed = true;
  }
  if (delivered <= connection.qwDelivered) return;
  connection.qwDelivered = delivered;
  // Ends rise along the queue, so checking the front is enough. A record ending at 21008 stays at
  // 21007 delivered, and one still being written can't be released, as its end lies beyond what
  // was issued.
  while (!connection.inFlight.empty() && connection.inFlight.front().qwEnd <= delivered)
    connection.inFlight.pop_front();
}

// What a connection had not delivered is gone: a lost reference frame cuts
// its GOP, and what is left of a lost frame never goes elsewhere.
void VideoLinkController::Lose(Connection& connection) {
  const RecordInFlight* previous = nullptr;
  for (const RecordInFlight& record : connection.inFlight) {
    // Each packet has a record of its own, so a frame of three packets gives three in a row; it is
    // counted and cut once.
    const bool sameFrame = previous && previous->dwGop == record.dwGop && previous->dwFrameSeq == record.dwFrameSeq;
    previous = &record;
    if (sameFrame) continue;
    ++m_counters.nFramesLost;
    if (record.bReference)
      CutGop(record.dwGop, record.dwFrameSeq);
    else
      DropIndependentFrame(record.dwGop, record.dwFrameSeq);
  }
  connection.inFlight.clear();
  connection.writing = nullptr;
}

void VideoLinkController::DropIndependentFrame(uint32_t gop, uint32_t frameSeq) {
  const auto it = m_gops.find(gop);
  // The frame is not added to the dropped count, since Lose has already counted it as lost.
  if (it != m_gops.end()) m_dwBufferedBytes -= it->second.area->DropIndependentFrame(frameSeq);
}

VideoLinkController::Connection* VideoLinkController::Find(uint32_t id) {
  for (Connection& connection : m_connections)
    if (connection.dwId == id) return &connection;
  return nullptr;
}

// --- Thinning --------------------------------------------------------------

void VideoLinkController::FlowCtrl() {
  if (!m_estimator.IsKnown()) {
    KeepNewestGop();
    return;
  }
  const uint32_t netCapacity = VideoSendRules::NetCapacity(m_estimator.RateBytesPerSecond());
  const VideoSendRules::FlowCtrlChoice choice = VideoSendRules::ChooseFlowCtrl(m_dwBufferedBytes, netCapacity);
  if (!choice.bReduce) return;
  zemrix::DebugPrintf("(this=%p)CMSStrategy::FlowCtrl(SendBufLen=%d, NetCapacity=%d, FlowCtrlSize=%d)",
                      static_cast<const void*>(this), static_cast<int>(m_dwBufferedBytes),
                      static_cast<int>(netCapacity), static_cast<int>(choice.dwFlowCtrlSize));
  Reduce(choice.dwFlowCtrlSize);
}

// Unmeasured, the link keeps the GOP a new peer would start with.
void VideoLinkController::KeepNewestGop() {
  while (m_gops.size() > 1 && m_gops.begin()->first != m_dwNewestGop) Drop(m_gops.begin());
  // With 9 MiB buffered in the newest GOP, this asks for 1 MiB to be freed.
  if (m_dwBufferedBytes > kUnmeasuredBoundBytes) Reduce(m_dwBufferedBytes - kUnmeasuredBoundBytes);
}

void VideoLinkController::Reduce(uint32_t target) {
  // Signed, because an area may free more than was asked: 6000 freed for a target of 5000 leaves
  // -1000 and ends the work. Each level goes through all GOPs, lowest number first, before the
  // next level is tried.
  int64_t left = target;
  for (const int level : VideoSendRules::kReduceLevels) {
    for (auto& entry : m_gops) {
      uint32_t frames = 0;
      const uint32_t freed = entry.second.area->Reduce(level, static_cast<uint32_t>(left), &frames);
      m_dwBufferedBytes -= freed;
      left -= freed;
      switch (level) {
        case CGopArea::REDUCE_TRIM_INDEPENDENT:
          m_counters.nFramesTrimmed += frames;
          break;
        case CGopArea::REDUCE_STUB_INDEPENDENT:
          m_counters.nFramesStubbed += frames;
          break;
        default:
          m_counters.nFramesDropped += frames;
          break;
      }
      if (left <= 0) return;
    }
  }
}

// A frame reaches the peer older by what is still on its way ahead of it,
// not yet acknowledged: that time, up to one GOP, is taken off what it may
// wait here.
void VideoLinkController::DropStale(uint32_t nowMs) {
  const uint32_t maxAgeMs = 2 * m_dwGopMs;
  uint64_t unacked = 0;
  for (const Connection& connection : m_connections) unacked += InFlight(connection);
  const uint32_t rate = m_estimator.RateBytesPerSecond();
  const uint64_t aheadMs = rate == 0 ? 0 : unacked * 1000 / rate;
  // With a GOP of 2000 ms, 250000 bytes unacknowledged and 500000 bytes per second, 500 ms lie
  // ahead and a frame may wait 3500. The cap keeps the wait at one GOP or more, however much is in
  // flight.
  const uint32_t waitMs = maxAgeMs - static_cast<uint32_t>(std::min<uint64_t>(aheadMs, m_dwGopMs));
  const uint32_t cutoff = nowMs - waitMs;
  for (auto& entry : m_gops) {
    uint32_t frames = 0;
    m_dwBufferedBytes -= entry.second.area->DropOlderThan(cutoff, &frames);
    m_counters.nFramesDropped += frames;
  }
}
