/*
 * Runs a TCP server on one network thread: a connection sends a fixed-size link request, gets a
 * reply shaped by the configured fault mode, and then has its stream cut into records that are
 * counted and merged with those of the link's other connections. Received bytes go from
 * CConnection::OnRead to OnMedia, which scans and merges under m_mutex. Frames the merge gives out
 * go on to Deliver, which takes the mutex itself and so must be called without it. Queries copy
 * the figures under m_mutex, and WaitUntil sleeps until Changed reports news. A server runs once:
 * Start, then Stop, which has the network thread wind everything up before joining it.
 */
#include "MediaServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "OutputWriter.h"

namespace mediaserver {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

namespace {

// Size of a connection's read buffer and, when a read rate is set, also the socket's receive
// buffer, so that little data can pile up in the system ahead of the paced reads.
constexpr size_t kReceiveBufferBytes = 65536;
constexpr auto kSplitPause = std::chrono::milliseconds(2);
constexpr auto kAudioInterval = std::chrono::milliseconds(20);
constexpr size_t kAudioPayloadBytes = 160;

// A request with a zero src still needs a sender in the packets made here, so it gets the value
// with all bits set.
Mmid SenderId(const LinkParams& params) {
  if (params.src.dwLow != 0 || params.src.dwHigh != 0) return params.src;
  return Mmid{0xFFFFFFFFu, 0xFFFFFFFFu};
}

}  // namespace

// Orders by media type, then source, then link number. All three take part because this is the key
// order of m_links and m_pacers: links that differ in one field alone must stay separate entries.
bool LinkId::operator<(const LinkId& o) const {
  if (nMediaType != o.nMediaType) return nMediaType < o.nMediaType;
  if (!(src == o.src)) return src < o.src;
  return dwLinkNumber < o.dwLinkNumber;
}

// The media type is not part of the name, so an audio and a video link with the same source and
// number share it.
std::string LinkName(const LinkId& id) { return FormatMmid(id.src) + "-" + std::to_string(id.dwLinkNumber); }

// The result points into this snapshot's own list, so it lasts no longer than the snapshot. It is
// null when the link has not been joined by the time of the snapshot.
const LinkSnapshot* ServerSnapshot::Find(const LinkId& id) const {
  for (const LinkSnapshot& link : links) {
    if (link.id == id) return &link;
  }
  return nullptr;
}

class CConnection;

// The server's state. Figures, merges and kept frames are guarded by
// m_mutex and written on the network thread; the sockets, pacing, files and
// the list of live connections belong to the network thread alone.
class CMediaServer::CImpl {
 public:
  CImpl() : m_acceptor(m_io), m_sampleTimer(m_io) {}

  bool Start(const ServerConfig& config, std::string* error);
  void Stop();
  uint16_t Port() const { return m_wPort; }

  ServerSnapshot Snapshot() const;
  std::vector<SeriesSample> Series() const;
  std::vector<MergedFrame> MergedFrames(const LinkId& id) const;
  bool WaitUntil(const std::function<bool(const ServerSnapshot&)>& done, std::chrono::milliseconds timeout) const;

  // Network thread.
  const ServerConfig& Config() const { return m_config; }
  bool Stopping() const { return m_bStopping; }
  // Steady time, so a change of the system clock cannot make it jump. Start sets m_start for the
  // last time before it creates the network thread, which can then read it without a lock.
  uint64_t NowMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count());
  }
  asio::io_context& Io() { return m_io; }
  void Refuse(const std::string& reason);
  void Rejected();
  // Adds the connection to its link; `first` says whether the link had none before.
  LinkId Join(uint32_t connection, const LinkParams& params, const std::string& remote, bool* first);
  void OnMedia(uint32_t connection, const LinkId& link, CRecordScanner* scanner, const uint8_t* data, size_t length);
  void OnSent(uint32_t connection, size_t bytes, bool audio);
  void OnEnd(uint32_t connection, const LinkId* link, const std::string& reason);
  void RequestDone();
  uint64_t NowUs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count());
  }
  // The link's pacing (--read-rate).
  CReadPacer& Pacer(const LinkId& link) {
    auto found = m_pacers.find(link);
    // Made on first use with the full configured rate. The connections of a link get the same
    // object, so bytes read on one delay the next read on another. Map elements do not move, so
    // the reference outlives later insertions.
    if (found == m_pacers.end()) found = m_pacers.emplace(link, CReadPacer(m_config.qwReadRateBytesPerSec)).first;
    return found->second;
  }

 private:
  // What the server keeps for a link from its first connection on. The entry stays after the last
  // connection has closed, so figures and kept frames can still be queried and a later connection
  // continues the same merge.
  struct LinkState {
    LinkParams params;
    StreamFigures figures;
    CFrameMerger merger;
    CAgeClock age;
    // True once a video frame was aged since the last sample. While false, nAgeMaxInSecond holds
    // an old value and must not be used.
    bool bAgeInSecond = false;
    int64_t nAgeMaxInSecond = 0;
    uint64_t qwMerged = 0;
    uint64_t qwWritten = 0;
    uint32_t dwOpen = 0;
    // Ids in the order of joining, closed connections included; Join relies on this to tell a
    // link's very first connection.
    std::vector<uint32_t> connections;
    std::vector<MergedFrame> kept;
  };

  void Accept();
  void Sample();
  void Shutdown();
  void Changed();  // m_mutex held
  void OnRecord(LinkState& link, ConnectionSnapshot& conn, uint32_t connection, const uint8_t* packet,
                size_t length, uint64_t nowMs, std::vector<MergedFrame>* out);
  void Deliver(const LinkId& link, std::vector<MergedFrame>* frames);
  ServerSnapshot SnapshotLocked() const;

  ServerConfig m_config;
  Clock::time_point m_start = Clock::now();
  uint16_t m_wPort = 0;

  // Declared before the acceptor and the timer, which are built on it: members are constructed in
  // this order and destroyed in reverse.
  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  asio::steady_timer m_sampleTimer;
  std::thread m_thread;
  std::mutex m_stopMutex;  // serialises Stop
  // Both flags are guarded by m_stopMutex and never go back to false, so a stopped server cannot
  // be started again.
  bool m_bStarted = false;
  bool m_bStopped = false;

  // Network thread only.
  bool m_bStopping = false;
  uint32_t m_dwNextConnection = 1;
  // Connections that have not ended. Pending handlers also hold a shared pointer, so erasing an
  // entry here does not destroy a connection in the middle of its own call.
  std::map<uint32_t, std::shared_ptr<CConnection>> m_live;
  std::map<LinkId, CReadPacer> m_pacers;
  COutputWriter m_output;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  // Counts changes, so that WaitUntil can notice one that happened while it did not hold the
  // mutex.
  uint64_t m_qwGeneration = 0;  // guarded by m_mutex, like everything below
  uint64_t m_qwAccepted = 0;
  uint64_t m_qwRefused = 0;
  uint64_t m_qwRejected = 0;
  // Connections accepted whose request is not settled yet: Accept raises it, and
  // CConnection::RequestDone lowers it once per connection.
  uint32_t m_dwAwaiting = 0;
  std::string m_strLastRefusal;
  std::map<LinkId, LinkState> m_links;
  // Holds joined connections, open or closed; refused and rejected ones get no entry. Entries are
  // not erased, since the links go on listing their ids.
  std::map<uint32_t, ConnectionSnapshot> m_connections;
  std::vector<SeriesSample> m_series;
};

// One accepted connection, on the network thread: request, reply (with the
// fault mode), then media, paced by --read-rate (with its link) or by
// --read-rate-per-connection (alone).
class CConnection : public std::enable_shared_from_this<CConnection> {
 public:
  CConnection(CMediaServer::CImpl& server, tcp::socket socket, uint32_t id)
      : m_server(server),
        m_socket(std::move(socket)),
        m_id(id),
        m_readTimer(server.Io()),
        m_writeTimer(server.Io()),
        m_audioTimer(server.Io()),
        m_request(kLinkMessageSize),
        m_ownPacer(server.Config().qwReadRateBytesPerSec) {}

  void Start() {
    asio::error_code ec;
    // Without this, small writes could be held back and joined, and the pieces of a split reply
    // would lose their separation.
    m_socket.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint remote = m_socket.remote_endpoint(ec);
    m_strRemote = ec ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
    auto self = shared_from_this();
    // Completes when the whole request buffer is filled or on an error, and takes no bytes beyond
    // it. Media sent straight after the request stays in the socket for ReadMore.
    asio::async_read(m_socket, asio::buffer(m_request), [self](const asio::error_code& e, size_t) {
      self->OnRequest(e);
    });
  }

  // Ends the connection once; `reset` drops it with a TCP reset.
  void End(const std::string& reason, bool reset = false) {
    if (m_bEnded) return;
    // Set before anything else, because closing the socket and cancelling the timers makes their
    // pending handlers run later; those see the flag and leave the connection alone.
    m_bEnded = true;
    RequestDone();
    asio::error_code ec;
    // A linger time of zero turns the close below into a reset, so it has to be set while the
    // socket is still open.
    if (reset) m_socket.set_option(asio::socket_base::linger(true, 0), ec);
    m_socket.close(ec);
    m_readTimer.cancel();
    m_writeTimer.cancel();
    m_audioTimer.cancel();
    // A null link tells the server that the connection never joined one, so there is no merge to
    // close and no snapshot to mark.
    m_server.OnEnd(m_id, m_bLinked ? &m_link : nullptr, reason);
  }

 private:
  // Reached both when the request read completes and from End. The flag keeps the count of awaited
  // requests from being lowered twice for one connection.
  void RequestDone() {
    if (m_bRequestDone) return;
    m_bRequestDone = true;
    m_server.RequestDone();
  }

  void OnRequest(const asio::error_code& ec) {
    if (m_bEnded) return;
    RequestDone();
    if (ec) {
      m_server.Refuse("connection ended before the 2048-byte request was complete");
      End("ended during the request");
      return;
    }
    std::string error;
    if (!ParseLinkRequest(m_request.data(), m_request.size(), &m_params, &error)) {
      m_server.Refuse(error);
      // The connection stays open until the reply has been written; OnWritten then shuts it down
      // and ends it.
      m_bCloseAfterWrites = true;
      Write(BuildBadRequestReply(error), false);
      return;
    }
    const FaultConfig& fault = m_server.Config().fault;
    if (fault.kind == FaultConfig::Kind::kReject) {
      m_server.Rejected();
      // A rejected client is not disconnected: its bytes are read and dropped until it closes. It
      // never joins a link, so these reads are not paced and do not show in the figures.
      m_bDiscard = true;
      Write(BuildRejectReply(m_params), false);
      ReadMore();
      return;
    }
    bool first = false;
    // Joining comes before the reply and the first read, because OnSent, OnMedia and the pacing
    // look up the entries and the link id that it sets.
    m_link = m_server.Join(m_id, m_params, m_strRemote, &first);
    m_bLinked = true;
    m_bResetAfterBytes =
        fault.kind == FaultConfig::Kind::kCloseAfter || (fault.kind == FaultConfig::Kind::kResetFirst && first);
    SendReply(fault);
    ReadMore();
    if (m_params.nMediaType == 0 && m_server.Config().bSendAudio) ScheduleAudio();
  }

  void SendReply(const FaultConfig& fault) {
    std::vector<uint8_t> reply = BuildLinkReply(m_params);
    switch (fault.kind) {
      case FaultConfig::Kind::kSplitReply:
        m_pieces = SplitPieces(reply.size());
        m_splitReply = std::move(reply);
        WriteNextPiece();
        return;
      case FaultConfig::Kind::kExtraBytes: {
        const uint8_t pt = m_params.nMediaType == 1 ? 96 : 0;
        // The media records go into the same buffer as the reply and are sent with one write, so
        // the client can receive them in the same read as the reply.
        const std::vector<uint8_t> media =
            MakeMediaRecords(static_cast<size_t>(fault.qwValue), pt, SenderId(m_params), m_wAudioSeq);
        // Moves the numbering of later audio well past these records: starting from 1, the next
        // packet sent by SendAudio carries 1001.
        m_wAudioSeq = static_cast<uint16_t>(m_wAudioSeq + 1000);
        reply.insert(reply.end(), media.begin(), media.end());
        Write(std::move(reply), false);
        return;
      }
      case FaultConfig::Kind::kGarbage:
        Write(std::move(reply), false);
        // Queued behind the reply, so the order on the wire is fixed. The multiplication wraps at
        // 32 bits; as the factor is odd, two different ids never give the same value, while the
        // same id repeats its own.
        Write(MakeGarbage(kGarbageBytes, m_id * 2654435761u), false);
        return;
      case FaultConfig::Kind::kCloseAfter:
        Write(std::move(reply), false);
        // With a value of 0 there is no read that could trigger the reset, since ReadNow returns
        // at once. OnWritten does it after the reply instead.
        if (fault.qwValue == 0) m_bResetAfterWrites = true;
        return;
      case FaultConfig::Kind::kSlowReply: {
        auto self = shared_from_this();
        m_writeTimer.expires_after(std::chrono::milliseconds(fault.qwValue));
        // The handler owns the reply while the timer runs. If the connection ends first, the
        // cancelled or late handler drops it unsent.
        m_writeTimer.async_wait([self, r = std::move(reply)](const asio::error_code& e) mutable {
          if (!e && !self->m_bEnded) self->Write(std::move(r), false);
        });
        return;
      }
      default:
        Write(std::move(reply), false);
        return;
    }
  }

  // Sends the next slice and arms the timer for the one after, until the pieces run out. Pieces of
  // 10 and 30 bytes would go out as bytes 0 to 9, then after the pause 10 to 39.
  void WriteNextPiece() {
    if (m_bEnded || m_nPiece >= m_pieces.size()) return;
    const size_t size = m_pieces[m_nPiece++];
    Write(std::vector<uint8_t>(m_splitReply.begin() + static_cast<std::ptrdiff_t>(m_nSplitOffset),
                               m_splitReply.begin() + static_cast<std::ptrdiff_t>(m_nSplitOffset + size)),
          false);
    m_nSplitOffset += size;
    if (m_nPiece >= m_pieces.size()) return;
    auto self = shared_from_this();
    m_writeTimer.expires_after(kSplitPause);
    m_writeTimer.async_wait([self](const asio::error_code& e) {
      if (!e) self->WriteNextPiece();
    });
  }

  void ScheduleAudio() {
    auto self = shared_from_this();
    m_audioTimer.expires_after(kAudioInterval);
    m_audioTimer.async_wait([self](const asio::error_code& e) {
      // The end flag is tested as well as the error, because a timer that has already expired can
      // deliver success after the cancel.
      if (e || self->m_bEnded) return;
      // One packet at a time: a client that does not read gets no backlog.
      if (self->m_writes.empty()) self->SendAudio();
      self->ScheduleAudio();
    });
  }

  void SendAudio() {
    PacketHeader h;
    h.byVersion = 2;
    h.bExtension = true;
    h.bMarker = true;
    h.byPayloadType = 0;
    h.wExtensionLength = 6;
    h.source = SenderId(m_params);
    h.wTotalPacket = 1;
    // Number and timestamp advance only when a packet is really made, so ticks skipped for a busy
    // socket leave no gap in either. The 16-bit number wraps from 65535 to 0.
    h.wSequence = m_wAudioSeq++;
    h.dwTimestamp = m_dwAudioTimestamp;
    // In step with kAudioInterval: one packet stands for 20 ms.
    m_dwAudioTimestamp += 20;
    std::vector<uint8_t> packet(kPacketHeaderSize + kAudioPayloadBytes, 0xD5);
    EncodeHeader(h, packet.data());
    Write(MakeRecord(packet.data(), packet.size()), true);
  }

  // Starts a write only when the queue was empty; otherwise OnWritten carries on. Two writes
  // running at once on a socket could mix their bytes.
  void Write(std::vector<uint8_t> bytes, bool audio) {
    m_writes.push_back(Pending{std::move(bytes), audio});
    if (m_writes.size() == 1) WriteFront();
  }

  void WriteFront() {
    auto self = shared_from_this();
    // The buffer is not copied by asio, so the front entry has to stay in place until OnWritten
    // pops it. Appending to a deque does not move its elements, so Write may add more meanwhile.
    asio::async_write(m_socket, asio::buffer(m_writes.front().bytes), [self](const asio::error_code& e, size_t n) {
      self->OnWritten(e, n);
    });
  }

  void OnWritten(const asio::error_code& ec, size_t bytes) {
    if (m_bEnded) return;
    if (ec) {
      End("write failed: " + ec.message());
      return;
    }
    const bool audio = m_writes.front().bAudio;
    m_writes.pop_front();
    // Skipped for connections without a link, because OnSent would otherwise create a snapshot
    // entry for them.
    if (m_bLinked) m_server.OnSent(m_id, bytes, audio);
    if (!m_writes.empty()) {
      WriteFront();
      return;
    }
    // Reached only with an empty queue, so the whole reply has been handed to the socket before
    // the connection ends.
    if (m_bCloseAfterWrites) {
      asio::error_code ignored;
      m_socket.shutdown(tcp::socket::shutdown_send, ignored);
      End("request refused");
    } else if (m_bResetAfterWrites) {
      End("reset after 0 bytes", true);
    }
  }

  CReadPacer& Pacer() {
    // Both pacers have the same configured rate but share it differently. With 100000 bytes per
    // second and four connections, the link's pacer spreads 100000 over the four, while own pacers
    // allow each of them 100000.
    return m_server.Config().bReadRatePerConnection ? m_ownPacer : m_server.Pacer(m_link);
  }

  void ReadMore() {
    if (m_bEnded) return;
    // Pacing needs a joined link, as m_link is the key to the shared pacer.
    if (m_bLinked) {
      const uint64_t waitUs = Pacer().WaitUs(m_server.NowUs());
      if (waitUs > 0) {
        auto self = shared_from_this();
        m_readTimer.expires_after(std::chrono::microseconds(waitUs));
        m_readTimer.async_wait([self](const asio::error_code& e) {
          if (!e) self->ReadNow();
        });
        return;
      }
    }
    ReadNow();
  }

  void ReadNow() {
    if (m_bEnded) return;
    size_t size = m_bLinked ? Pacer().ReadSize(m_buffer.size()) : m_buffer.size();
    if (m_bResetAfterBytes) {
      // Caps the read at what is left before the reset, so the count ends exactly on the limit.
      // For a limit of 100000, a first read of 65536 leaves at most 34464 for the next. The cap
      // also keeps the subtraction from going below zero.
      size = static_cast<size_t>(std::min<uint64_t>(size, m_server.Config().fault.qwValue - m_qwReceived));
      if (size == 0) return;  // the reset follows the reply
    }
    auto self = shared_from_this();
    m_socket.async_read_some(asio::buffer(m_buffer.data(), size), [self](const asio::error_code& e, size_t n) {
      self->OnRead(e, n);
    });
  }

  void OnRead(const asio::error_code& ec, size_t bytes) {
    if (m_bEnded) return;
    if (ec) {
      End(ec == asio::error::eof ? "closed by peer" : "read failed: " + ec.message());
      return;
    }
    // The bytes are charged before ReadMore asks for the next waiting time; the other way round,
    // this read would not slow the next one.
    if (m_bLinked) Pacer().OnRead(bytes, m_server.NowUs());
    m_qwReceived += bytes;
    if (!m_bDiscard) m_server.OnMedia(m_id, m_link, &m_scanner, m_buffer.data(), bytes);
    if (m_bResetAfterBytes && m_qwReceived >= m_server.Config().fault.qwValue) {
      End("reset after " + std::to_string(m_qwReceived) + " bytes", true);
      return;
    }
    ReadMore();
  }

  struct Pending {
    std::vector<uint8_t> bytes;
    bool bAudio;
  };

  CMediaServer::CImpl& m_server;
  tcp::socket m_socket;
  const uint32_t m_id;
  asio::steady_timer m_readTimer;
  asio::steady_timer m_writeTimer;
  asio::steady_timer m_audioTimer;
  std::vector<uint8_t> m_request;
  CReadPacer m_ownPacer;  // --read-rate-per-connection
  std::vector<uint8_t> m_buffer = std::vector<uint8_t>(kReceiveBufferBytes);
  std::string m_strRemote;
  LinkParams m_params;
  LinkId m_link;
  bool m_bLinked = false;
  bool m_bEnded = false;
  bool m_bRequestDone = false;
  bool m_bDiscard = false;  // rejected: what the client sends is not read as media
  bool m_bCloseAfterWrites = false;
  bool m_bResetAfterWrites = false;
  bool m_bResetAfterBytes = false;  // close-after, or reset-first on the link's first connection
  uint64_t m_qwReceived = 0;
  CRecordScanner m_scanner;
  std::deque<Pending> m_writes;
  std::vector<uint8_t> m_splitReply;
  std::vector<size_t> m_pieces;
  size_t m_nPiece = 0;
  size_t m_nSplitOffset = 0;
  uint16_t m_wAudioSeq = 1;
  uint32_t m_dwAudioTimestamp = 0;
};

// The failing paths return before m_bStarted is set, so Start can be called again after an error,
// for example with another port.
bool CMediaServer::CImpl::Start(const ServerConfig& config, std::string* error) {
  std::lock_guard<std::mutex> stopLock(m_stopMutex);
  if (m_bStarted) {
    *error = "already started";
    return false;
  }
  m_config = config;
  if (!m_config.strOutDir.empty() && !m_output.Open(m_config.strOutDir, error)) return false;
  asio::error_code ec;
  // A numeric address is taken as it is; anything else goes through the resolver, and the first
  // result is used.
  asio::ip::address address = asio::ip::make_address(m_config.strHost, ec);
  if (ec) {
    tcp::resolver resolver(m_io);
    const auto results = resolver.resolve(m_config.strHost, std::to_string(m_config.wPort), ec);
    if (ec || results.empty()) {
      *error = "cannot resolve listen address '" + m_config.strHost + "'";
      return false;
    }
    address = results.begin()->endpoint().address();
  }
  const tcp::endpoint endpoint(address, m_config.wPort);
  m_acceptor.open(endpoint.protocol(), ec);
  if (!ec) m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // Accepted sockets inherit the small buffer, so the window is small from the first byte.
  if (!ec && m_config.qwReadRateBytesPerSec > 0) {
    m_acceptor.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(kReceiveBufferBytes)), ec);
  }
  if (!ec) m_acceptor.bind(endpoint, ec);
  if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + m_config.strHost + ":" + std::to_string(m_config.wPort) + ": " + ec.message();
    // Closing lets a later Start open the acceptor again. It overwrites ec, so the message has to
    // be built first.
    m_acceptor.close(ec);
    return false;
  }
  // Read back from the socket because a configured port of 0 lets the system choose one.
  m_wPort = m_acceptor.local_endpoint(ec).port();
  m_start = Clock::now();
  m_bStarted = true;
  Accept();
  m_sampleTimer.expires_after(std::chrono::seconds(1));
  m_sampleTimer.async_wait([this](const asio::error_code& e) {
    if (!e) Sample();
  });
  // The accept and the sample timer are armed before this, since run returns as soon as the
  // context has no work.
  m_thread = std::thread([this] { m_io.run(); });
  return true;
}

void CMediaServer::CImpl::Accept() {
  m_acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    // Closing the acceptor completes the pending accept with an error. Returning here, without a
    // new accept, lets the network thread run out of work and end. Other errors lose one
    // connection and accepting goes on.
    if (m_bStopping) return;
    if (!ec) {
      if (m_config.qwReadRateBytesPerSec > 0) {
        asio::error_code ignored;
        socket.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(kReceiveBufferBytes)), ignored);
      }
      const uint32_t id = m_dwNextConnection++;
      auto connection = std::make_shared<CConnection>(*this, std::move(socket), id);
      m_live[id] = connection;
      {
        // Counted before the connection starts, whose request handler will lower m_dwAwaiting
        // again.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_qwAccepted;
        ++m_dwAwaiting;
        Changed();
      }
      connection->Start();
    }
    Accept();
  });
}

// Holds m_stopMutex through the join, so a second caller returns only once the server has really
// stopped. It must not run on the network thread, which cannot join itself.
void CMediaServer::CImpl::Stop() {
  std::lock_guard<std::mutex> stopLock(m_stopMutex);
  if (!m_bStarted || m_bStopped) return;
  m_bStopped = true;
  asio::post(m_io, [this] { Shutdown(); });
  m_thread.join();
}

// The order matters: connections end first, which releases frames that waited for them; then the
// merges are flushed, the files closed, and the statistics written with the final figures.
void CMediaServer::CImpl::Shutdown() {
  m_bStopping = true;
  asio::error_code ec;
  m_acceptor.close(ec);
  m_sampleTimer.cancel();
  // A copy, because End erases its connection from m_live during the loop. It also keeps the
  // connections alive while they end.
  const auto live = m_live;
  for (const auto& entry : live) entry.second->End("server stopped");
  // Frames are collected under the lock and delivered after it, as Deliver locks the same
  // non-recursive mutex.
  std::vector<std::pair<LinkId, std::vector<MergedFrame>>> rest;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_links) {
      rest.emplace_back(entry.first, std::vector<MergedFrame>());
      entry.second.merger.Flush(&rest.back().second);
    }
  }
  for (auto& entry : rest) Deliver(entry.first, &entry.second);
  m_output.CloseFiles();
  if (m_output.IsOpen()) m_output.WriteStats(FormatStatsJson(Snapshot(), Series()));
}

void CMediaServer::CImpl::Sample() {
  if (m_bStopping) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    SeriesSample sample;
    sample.qwTimeMs = NowMs();
    for (auto& entry : m_links) {
      LinkState& link = entry.second;
      SeriesSample::Link l;
      l.id = entry.first;
      l.dwConnectionsOpen = link.dwOpen;
      l.figures = link.figures;
      // The highest age since the last sample: ages of 5, 40 and 12 give 40. Without a video frame
      // in that time, the link's last known age stands in.
      l.nAgeMaxMs = link.bAgeInSecond ? link.nAgeMaxInSecond : link.figures.nAgeLastMs;
      l.qwMerged = link.qwMerged;
      link.bAgeInSecond = false;
      sample.links.push_back(l);
    }
    m_series.push_back(std::move(sample));
    Changed();
  }
  // Outside the lock, because Snapshot and Series take it themselves.
  if (m_output.IsOpen()) m_output.WriteStats(FormatStatsJson(Snapshot(), Series()));
  // Armed after the work is done, so samples lie slightly more than a second apart; qwTimeMs gives
  // the real time.
  m_sampleTimer.expires_after(std::chrono::seconds(1));
  m_sampleTimer.async_wait([this](const asio::error_code& e) {
    if (!e) Sample();
  });
}

// The count goes up before the wake-up, since a woken WaitUntil goes back to sleep if it finds the
// count unchanged.
void CMediaServer::CImpl::Changed() {
  ++m_qwGeneration;
  m_changed.notify_all();
}

void CMediaServer::CImpl::RequestDone() {
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_dwAwaiting;
  Changed();
}

void CMediaServer::CImpl::Refuse(const std::string& reason) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_qwRefused;
  m_strLastRefusal = reason;
  Changed();
}

void CMediaServer::CImpl::Rejected() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_qwRejected;
  Changed();
}

LinkId CMediaServer::CImpl::Join(uint32_t connection, const LinkParams& params, const std::string& remote,
                                 bool* first) {
  LinkId id;
  id.nMediaType = params.nMediaType;
  id.src = params.src;
  id.dwLinkNumber = params.dwLinkNumber;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_links.find(id);
  if (found == m_links.end()) {
    found = m_links.emplace(id, LinkState()).first;
    // Taken from the connection that creates the link; later ones do not change them.
    found->second.params = params;
  }
  LinkState& link = found->second;
  *first = link.connections.empty();
  link.connections.push_back(connection);
  ++link.dwOpen;
  // From here on the merge may hold other connections' frames back for this one, even before it
  // has carried anything.
  link.merger.AddConnection(connection);
  ConnectionSnapshot& conn = m_connections[connection];
  conn.dwId = connection;
  conn.strRemote = remote;
  conn.bOpen = true;
  Changed();
  return id;
}

void CMediaServer::CImpl::OnMedia(uint32_t connection, const LinkId& linkId, CRecordScanner* scanner,
                                  const uint8_t* data, size_t length) {
  const uint64_t nowMs = NowMs();
  std::vector<MergedFrame> out;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    LinkState& link = m_links[linkId];
    ConnectionSnapshot& conn = m_connections[connection];
    conn.figures.qwBytes += length;
    link.figures.qwBytes += length;
    // The scanner's figures run on over the life of the connection, so a copy is taken and only
    // the increase is added below: damage of 3 before and 5 after adds 2 to connection and link.
    const CRecordScanner::Figures before = scanner->GetFigures();
    scanner->Append(data, length);
    const uint8_t* packet = nullptr;
    size_t packetLength = 0;
    while (scanner->Next(&packet, &packetLength)) OnRecord(link, conn, connection, packet, packetLength, nowMs, &out);
    const CRecordScanner::Figures& after = scanner->GetFigures();
    for (StreamFigures* f : {&conn.figures, &link.figures}) {
      f->qwDamage += after.qwDamage - before.qwDamage;
      f->qwSkippedBytes += after.qwSkippedBytes - before.qwSkippedBytes;
    }
    // Assigned, not added: the merge returns its total so far.
    link.figures.qwSeqGaps = link.merger.Gaps();
    Changed();
  }
  Deliver(linkId, &out);
}

// Called with m_mutex held. A packet with a good header ends up under exactly one of control,
// foreign, audio, stub or the four frame kinds, so these add up to qwPackets.
void CMediaServer::CImpl::OnRecord(LinkState& link, ConnectionSnapshot& conn, uint32_t connection,
                                   const uint8_t* packet, size_t length, uint64_t nowMs,
                                   std::vector<MergedFrame>* out) {
  StreamFigures* const both[] = {&conn.figures, &link.figures};
  // Has to come before the decoding, and the payload length below would wrap around for a packet
  // shorter than the header.
  if (CheckHeader(packet, length) != HeaderFault::kNone) {
    for (StreamFigures* f : both) ++f->qwBadHeaders;
    return;
  }
  const PacketHeader h = DecodeHeader(packet);
  const MediaKind kind = KindOfPayloadType(h.byPayloadType);
  for (StreamFigures* f : both) ++f->qwPackets;
  if (kind == MediaKind::kControl) {
    for (StreamFigures* f : both) ++f->qwControl;
    return;
  }
  const MediaKind linkKind = link.params.nMediaType == 1 ? MediaKind::kVideo : MediaKind::kAudio;
  if (kind != linkKind) {
    for (StreamFigures* f : both) ++f->qwForeign;
    return;
  }
  MergedFrame frame;
  frame.wSeq = h.wSequence;
  frame.dwTimestamp = h.dwTimestamp;
  frame.dwFrameSeq = h.dwFrameSeq;
  frame.byPayloadType = h.byPayloadType;
  frame.byBitType = h.byBitType;
  frame.dwConnection = connection;
  if (kind == MediaKind::kVideo) {
    const uint8_t* payload = packet + kPacketHeaderSize;
    const VideoPayload video = ReadVideoPayload(h, payload, length - kPacketHeaderSize);
    frame.bStub = video.bStub;
    for (StreamFigures* f : both) {
      if (video.bStub) {
        ++f->qwStubs;
      } else if (h.byBitType == 0) {
        ++f->qwKeyFrames;
      } else if (h.byBitType == 1) {
        ++f->qwRefFrames;
      } else if (h.byBitType == 2) {
        ++f->qwIndepFrames;
      } else {
        ++f->qwOtherFrames;
      }
      if (video.bFormatError) ++f->qwFormatErrors;
    }
    // Copied, because the packet belongs to the scanner. A stub stays empty but still goes into
    // the merge, so its sequence number does not count as missing.
    if (!video.bStub) frame.data.assign(payload + video.nOffset, payload + video.nOffset + video.nLength);
    const int64_t age = link.age.Age(h.dwTimestamp, nowMs);
    for (StreamFigures* f : both) AddAge(f, age);
    // The first age of a second replaces the old maximum even when it is lower or negative.
    if (!link.bAgeInSecond || age > link.nAgeMaxInSecond) link.nAgeMaxInSecond = age;
    link.bAgeInSecond = true;
  } else {
    for (StreamFigures* f : both) ++f->qwAudio;
  }
  // The frame was counted above even if the merge now drops it as late or double. It is moved from
  // here on; what the merge gives out may be other frames that were waiting.
  const CFrameMerger::AddResult added = link.merger.Add(connection, std::move(frame), nowMs, out);
  // A connection's gaps are counted apart from the link's. One that carries 10 and then 12 has a
  // gap of one, while the link has none if another connection brings 11 in time.
  conn.figures.qwSeqGaps += added.qwConnGap;
  if (added.bOutOfOrder) {
    for (StreamFigures* f : both) ++f->qwOutOfOrder;
  }
}

// Writes frames given out by a merge, then files them for the queries.
void CMediaServer::CImpl::Deliver(const LinkId& linkId, std::vector<MergedFrame>* frames) {
  if (frames->empty()) return;
  uint64_t written = 0;
  for (const MergedFrame& frame : *frames) {
    if (linkId.nMediaType == 1) {
      // Written without the mutex, so a slow disk does not block queries. Calls come from the
      // network thread alone, which keeps the frames of a link in merged order.
      m_output.Append(linkId, frame.data);
      written += frame.data.size();
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  LinkState& link = m_links[linkId];
  link.qwMerged += frames->size();
  link.qwWritten += written;
  link.figures.qwSeqGaps = link.merger.Gaps();
  if (m_config.bKeepFrames) {
    // Moves the frames out, so it has to follow the writing and the size count.
    for (MergedFrame& frame : *frames) link.kept.push_back(std::move(frame));
  }
  Changed();
}

void CMediaServer::CImpl::OnSent(uint32_t connection, size_t bytes, bool audio) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ConnectionSnapshot& conn = m_connections[connection];
  conn.qwBytesSent += bytes;
  ++conn.qwWrites;
  if (audio) ++conn.qwAudioSent;
  Changed();
}

void CMediaServer::CImpl::OnEnd(uint32_t connection, const LinkId* linkId, const std::string& reason) {
  // The connection survives this: the handler that called End, or the copy in Shutdown, still
  // holds it. That also keeps linkId valid, which points into it.
  m_live.erase(connection);
  if (!linkId) return;
  std::vector<MergedFrame> out;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ConnectionSnapshot& conn = m_connections[connection];
    conn.bOpen = false;
    conn.strEnd = reason;
    LinkState& link = m_links[*linkId];
    --link.dwOpen;
    // Frames held back for this connection may now be given out, as it can bring no earlier ones.
    link.merger.CloseConnection(connection, &out);
    Changed();
  }
  Deliver(*linkId, &out);
}

// The caller holds m_mutex, so the figures of links and connections belong to the same moment.
ServerSnapshot CMediaServer::CImpl::SnapshotLocked() const {
  ServerSnapshot s;
  s.qwUptimeMs = NowMs();
  s.qwAccepted = m_qwAccepted;
  s.qwRefused = m_qwRefused;
  s.qwRejected = m_qwRejected;
  s.strLastRefusal = m_strLastRefusal;
  s.dwAwaitingRequest = m_dwAwaiting;
  for (const auto& entry : m_links) {
    const LinkState& link = entry.second;
    LinkSnapshot l;
    l.id = entry.first;
    l.params = link.params;
    l.figures = link.figures;
    l.qwMerged = link.qwMerged;
    l.qwLate = link.merger.Late();
    l.qwDuplicates = link.merger.Duplicates();
    l.qwWrittenBytes = link.qwWritten;
    l.dwConnectionsOpen = link.dwOpen;
    // Always finds an entry, as Join adds the id to both places under one lock.
    for (uint32_t id : link.connections) l.connections.push_back(m_connections.at(id));
    s.links.push_back(std::move(l));
  }
  return s;
}

ServerSnapshot CMediaServer::CImpl::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return SnapshotLocked();
}

std::vector<SeriesSample> CMediaServer::CImpl::Series() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_series;
}

// Empty for an unknown link, and also when bKeepFrames is off, since Deliver then keeps nothing.
std::vector<MergedFrame> CMediaServer::CImpl::MergedFrames(const LinkId& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_links.find(id);
  return found == m_links.end() ? std::vector<MergedFrame>() : found->second.kept;
}

// Tests the condition at least once, even with a timeout of zero, and again after changes; false
// means the deadline passed with nothing new to test.
bool CMediaServer::CImpl::WaitUntil(const std::function<bool(const ServerSnapshot&)>& done,
                                    std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Noted before unlocking. If something changes while the condition runs, the count differs and
    // the wait below returns at once instead of missing it.
    const uint64_t generation = m_qwGeneration;
    const ServerSnapshot snapshot = SnapshotLocked();
    // The condition runs unlocked, so it may itself call the server's queries and does not hold up
    // the network thread.
    lock.unlock();
    if (done(snapshot)) return true;
    lock.lock();
    if (!m_changed.wait_until(lock, deadline, [&] { return m_qwGeneration != generation; })) return false;
  }
}

CMediaServer::CMediaServer() : m_pImpl(new CImpl) {}
// The network thread uses the implementation object, so it has to be joined before that object is
// destroyed.
CMediaServer::~CMediaServer() { Stop(); }
bool CMediaServer::Start(const ServerConfig& config, std::string* error) { return m_pImpl->Start(config, error); }
uint16_t CMediaServer::Port() const { return m_pImpl->Port(); }
void CMediaServer::Stop() { m_pImpl->Stop(); }
ServerSnapshot CMediaServer::Snapshot() const { return m_pImpl->Snapshot(); }
std::vector<SeriesSample> CMediaServer::Series() const { return m_pImpl->Series(); }
std::vector<MergedFrame> CMediaServer::MergedFrames(const LinkId& id) const { return m_pImpl->MergedFrames(id); }

// Joins the kept frames in merged order, so it needs bKeepFrames as MergedFrames does. Stubs have
// no data and add nothing.
std::vector<uint8_t> CMediaServer::MergedStream(const LinkId& id) const {
  std::vector<uint8_t> stream;
  for (const MergedFrame& frame : MergedFrames(id)) stream.insert(stream.end(), frame.data.begin(), frame.data.end());
  return stream;
}

bool CMediaServer::WaitUntil(const std::function<bool(const ServerSnapshot&)>& done,
                             std::chrono::milliseconds timeout) const {
  return m_pImpl->WaitUntil(done, timeout);
}

}  // namespace mediaserver
