/*
 * Accepts connections on a loopback port, answers each one's setup request, then reads the media
 * stream at a set pace and records what arrived and when. One network thread runs the io_context,
 * and each connection is a chain of handlers (request, reply, repeated paced reads) in which a
 * step starts the next and a failed operation leads to Forget. Counters and arrivals are shared
 * with callers under one mutex; pause, stop and the reply fault are atomics. Once the thread runs,
 * public calls that touch sockets are posted to it, and Stop joins it before flushing the merger
 * and closing the video file.
 */
#include "BenchSink.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <list>
#include <thread>

#include "LinkStats.h"
#include "WireFormat.h"

namespace bench {

// Only differences between two of these values mean anything. The clock is steady, so setting the
// system time during a run cannot distort a latency.
int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

constexpr size_t kReadBuffer = 65536;
// While paused, a connection looks at the flag again at this interval, so reading resumes within
// about 20 ms of SetPaused(false).
constexpr uint64_t kPausedPollUs = 20000;
// A trickled reply: this many bytes every 125 ms, 8 s for the whole.
constexpr size_t kTrickleBytes = mediaserver::kLinkMessageSize / 64;
constexpr auto kTrickleStep = std::chrono::milliseconds(125);

}  // namespace

class CBenchSink::CImpl {
 public:
  // Handlers hold a raw pointer to their Conn, so it has to keep its address and stay alive until
  // its last handler has run. The std::list gives the first, and erasing only in Forget gives the
  // second.
  struct Conn {
    explicit Conn(asio::io_context& io) : socket(io), timer(io) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    // Allocated at full size because async_read completes only when the whole buffer is filled,
    // which makes one request exactly one read.
    std::vector<uint8_t> request = std::vector<uint8_t>(mediaserver::kLinkMessageSize);
    std::vector<uint8_t> reply;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kReadBuffer);
    mediaserver::CRecordScanner scanner;
    mediaserver::CReadPacer pacer;  // with SinkOptions::bRatePerConnection
    // Stays 0 until the accept succeeds; Forget takes 0 to mean that the merger was never told of
    // this connection.
    uint32_t dwId = 0;
    bool bOpen = false;  // past its reply: it carries the stream
  };

  // Declared before the acceptor and the connections: members are destroyed in reverse order, so
  // the sockets and timers go while their io_context still exists.
  asio::io_context io;
  // The network thread runs until Stop, also while the listener is closed
  // and nothing is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;
  std::list<Conn> conns;  // network thread only
  SinkOptions options;
  mediaserver::CReadPacer pacer;  // network thread only
  mediaserver::CFrameMerger merger;  // network thread only, then Stop
  std::FILE* video = nullptr;       // likewise
  mutable std::mutex mutex;
  mutable std::condition_variable closed;  // a connection past its reply ended
  std::vector<Arrival> arrivals;  // guarded by mutex
  uint64_t qwConnections = 0;    // guarded by mutex
  uint64_t qwBytes = 0;          // guarded by mutex
  // 0 lets the system choose a port on the first Listen. The chosen one is kept here, which is how
  // ReopenListener gets the same port again.
  uint16_t wPort = 0;
  std::atomic<bool> bStopped{false};  // set by Stop, read by the network thread
  uint32_t dwOpen = 0;  // guarded by mutex: connections past their reply
  int64_t nLastVideo = 0;  // guarded by mutex
  std::atomic<ReplyFault> replyFault{ReplyFault::kNone};
  std::atomic<bool> bPaused{false};

  // Returns an empty string on success, otherwise the message of the first step that failed; later
  // steps are skipped once ec is set. Start calls it before the network thread exists and
  // ReopenListener calls it on that thread, so the acceptor is never used from two threads.
  std::string Listen() {
    asio::error_code ec;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), wPort);
    acceptor.open(endpoint.protocol(), ec);
    // Lets a reopened listener bind its old port while connections from before the close may still
    // linger in the TCP stack.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // Set before listening, so that accepted connections start with it (the
    // window scale is agreed in the handshake).
    if (!ec && options.nReceiveBuffer > 0)
      acceptor.set_option(asio::socket_base::receive_buffer_size(options.nReceiveBuffer), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      asio::error_code ignored;
      acceptor.close(ignored);
      return "sink: " + ec.message();
    }
    wPort = acceptor.local_endpoint().port();
    Accept();
    return "";
  }

  // With the shared pacer, bytes read on one connection also delay the others, which is what makes
  // the rate a total for the sink.
  mediaserver::CReadPacer& PacerOf(Conn* conn) { return options.bRatePerConnection ? conn->pacer : pacer; }

  // Writes the frames in the order given. Stubs have empty data and so add nothing to the file.
  void Write(const std::vector<mediaserver::MergedFrame>& frames) {
    if (video == nullptr) return;
    for (const mediaserver::MergedFrame& frame : frames) std::fwrite(frame.data.data(), 1, frame.data.size(), video);
  }

  // A connection whose last operation failed has nothing pending: it goes.
  void Forget(Conn* conn) {
    // An accept that failed never reached AddConnection, so there is nothing to close in the
    // merger. Otherwise whatever the merger hands back for the ended connection still goes to the
    // file.
    if (conn->dwId != 0) {
      std::vector<mediaserver::MergedFrame> out;
      merger.CloseConnection(conn->dwId, &out);
      Write(out);
    }
    if (bStopped) return;  // Stop closes them all; the list goes with the sink
    for (auto it = conns.begin(); it != conns.end(); ++it)
      if (&*it == conn) {
        // conn dangles from here on, which is why callers return straight after Forget.
        conns.erase(it);
        return;
      }
  }

  // Keeps one spare Conn in the list for the next peer. Closing the acceptor ends the wait with an
  // error, Forget removes the spare, and no new accept is started.
  void Accept() {
    conns.emplace_back(io);
    Conn* conn = &conns.back();
    acceptor.async_accept(conn->socket, [this, conn](const asio::error_code& ec) {
      if (ec) return Forget(conn);
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Incremented before use, so the first connection is number 1 and 0 stays free as the mark
        // for not accepted.
        conn->dwId = static_cast<uint32_t>(++qwConnections);
      }
      conn->pacer = mediaserver::CReadPacer(options.qwReadRate);
      merger.AddConnection(conn->dwId);
      asio::error_code ignored;
      conn->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      ReadRequest(conn);
      Accept();
    });
  }

  // A peer that closes before sending a whole message ends in the error branch. A request that
  // does not parse gets no reply; its connection is simply dropped.
  void ReadRequest(Conn* conn) {
    asio::async_read(conn->socket, asio::buffer(conn->request), [this, conn](const asio::error_code& ec, size_t) {
      if (ec) return Forget(conn);
      mediaserver::LinkParams params;
      std::string problem;
      if (!mediaserver::ParseLinkRequest(conn->request.data(), conn->request.size(), &params, &problem)) {
        return Forget(conn);
      }
      // Read once, so that the reply and what follows it agree even if SetReplyFault is called
      // while the reply is being sent.
      const ReplyFault fault = replyFault;
      // Changed before the reply is built, so the reply is well formed and only names the wrong
      // link: a request for link 3 is answered for link 4.
      if (fault == ReplyFault::kMismatched) ++params.dwLinkNumber;
      conn->reply = mediaserver::BuildLinkReply(params);
      switch (fault) {
        case ReplyFault::kSilent:
          return Drain(conn);
        case ReplyFault::kTrickled:
          return Trickle(conn, 0);
        case ReplyFault::kShort:
          conn->reply.resize(conn->reply.size() / 2);
          break;
        case ReplyFault::kNone:
        case ReplyFault::kMismatched:
          break;
      }
      // The write refers to conn->reply without copying it, so the reply is a member of Conn and
      // must not change until this handler runs.
      auto sent = [this, conn, fault](const asio::error_code& e, size_t) {
        if (e) return Forget(conn);
        if (fault == ReplyFault::kMismatched) return Drain(conn);
        if (fault == ReplyFault::kShort) {
          asio::error_code ignored;
          conn->socket.close(ignored);
          return Forget(conn);
        }
        Opened(conn);
      };
      asio::async_write(conn->socket, asio::buffer(conn->reply), sent);
    });
  }

  // Reached after a full reply, sent at once or trickled. The increment of dwOpen is paired with
  // the decrement in ReadMore's error branch.
  void Opened(Conn* conn) {
    conn->bOpen = true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++dwOpen;
    }
    ReadMore(conn);
  }

  // Reads and drops whatever comes until the sender closes.
  void Drain(Conn* conn) {
    // Ignores both pause and pacer, and the connection is not counted in dwOpen. Reading goes on
    // only to notice when the sender closes.
    conn->socket.async_read_some(asio::buffer(conn->buffer), [this, conn](const asio::error_code& ec, size_t) {
      if (ec) return Forget(conn);
      Drain(conn);
    });
  }

  // Sends one piece, waits one step, then calls itself with the next offset. A reply of 64 times
  // kTrickleBytes takes 64 writes and 64 waits, and the 65th call finds the offset at the end and
  // opens the stream.
  void Trickle(Conn* conn, size_t offset) {
    if (offset >= conn->reply.size()) return Opened(conn);
    const size_t n = std::min(kTrickleBytes, conn->reply.size() - offset);
    asio::async_write(conn->socket, asio::buffer(conn->reply.data() + offset, n),
                      [this, conn, offset, n](const asio::error_code& ec, size_t) {
                        if (ec) return Forget(conn);
                        conn->timer.expires_after(kTrickleStep);
                        conn->timer.async_wait([this, conn, offset, n](const asio::error_code& e) {
                          // CloseListener closes sockets but leaves timers running, so a wait can
                          // end normally on a socket that is already closed.
                          if (e || !conn->socket.is_open()) return Forget(conn);
                          Trickle(conn, offset + n);
                        });
                      });
  }

  // Either waits or reads, never both, so each connection has a single operation pending. After a
  // wait it starts over, because the pause flag or a shared pacer may have changed meanwhile.
  void ReadMore(Conn* conn) {
    const uint64_t now = static_cast<uint64_t>(NowMicros());
    const uint64_t wait = bPaused ? kPausedPollUs : PacerOf(conn).WaitUs(now);
    if (wait > 0) {
      conn->timer.expires_after(std::chrono::microseconds(wait));
      conn->timer.async_wait([this, conn](const asio::error_code& ec) {
        // A cancelled timer means Stop, and the chain just ends. A socket closed during the wait
        // shows up as an error on the next read, which takes the usual way out.
        if (!ec) ReadMore(conn);
      });
      return;
    }
    const size_t size = PacerOf(conn).ReadSize(conn->buffer.size());
    conn->socket.async_read_some(asio::buffer(conn->buffer.data(), size),
                                 [this, conn](const asio::error_code& ec, size_t n) {
                                   if (ec) {
                                     {
                                       std::lock_guard<std::mutex> lock(mutex);
                                       --dwOpen;
                                     }
                                     closed.notify_all();
                                     return Forget(conn);
                                   }
                                   OnBytes(conn, n);
                                   ReadMore(conn);
                                 });
  }

  // The time is taken once per read, so all records completed by one read share an arrival time. A
  // record split over several reads gets the time of the read that brought its last byte.
  void OnBytes(Conn* conn, size_t n) {
    const int64_t now = NowMicros();
    PacerOf(conn).OnRead(n, static_cast<uint64_t>(now));
    conn->scanner.Append(conn->buffer.data(), n);
    const uint8_t* packet = nullptr;
    size_t length = 0;
    std::vector<mediaserver::MergedFrame> ordered;
    // Held to the end of the function, so callers see the byte count and the arrivals of a read
    // together. The file write happens under it too.
    std::lock_guard<std::mutex> lock(mutex);
    qwBytes += n;
    while (conn->scanner.Next(&packet, &length)) {
      // Packets skipped here and below still count in qwBytes, which was raised by the whole read.
      if (mediaserver::CheckHeader(packet, length) != mediaserver::HeaderFault::kNone) continue;
      const mediaserver::PacketHeader header = mediaserver::DecodeHeader(packet);
      if (mediaserver::KindOfPayloadType(header.byPayloadType) != mediaserver::MediaKind::kVideo) continue;
      nLastVideo = now;
      const uint8_t* body = packet + mediaserver::kPacketHeaderSize;
      const mediaserver::VideoPayload payload =
          mediaserver::ReadVideoPayload(header, body, length - mediaserver::kPacketHeaderSize);
      if (video != nullptr) {
        mediaserver::MergedFrame frame;
        frame.wSeq = header.wSequence;
        // A stub is passed on without data, so the merger still sees its sequence number.
        frame.bStub = payload.bStub;
        if (!payload.bStub) frame.data.assign(body + payload.nOffset, body + payload.nOffset + payload.nLength);
        if (options.bArrivalOrder) ordered.push_back(std::move(frame));
        else merger.Add(conn->dwId, std::move(frame), static_cast<uint64_t>(now / 1000), &ordered);
      }
      // The last video time and the file are already taken care of; only the list, which grows
      // with every packet, is left out.
      if (!options.bKeepArrivals) continue;
      Arrival a;
      a.nMicros = now;
      a.dwFrameSeq = header.dwFrameSeq;
      a.dwTimestamp = header.dwTimestamp;
      a.wSeq = header.wSequence;
      a.byPayloadType = header.byPayloadType;
      a.byBitType = header.byBitType;
      a.bStub = payload.bStub;
      // length covers the packet without its record header, so that is added to give the size on
      // the connection.
      a.dwBytes = static_cast<uint32_t>(length + mediaserver::kRecordHeaderSize);
      a.dwConnection = conn->dwId;
      arrivals.push_back(a);
    }
    Write(ordered);
  }
};

CBenchSink::CBenchSink() : m_pImpl(new CImpl) {}
// Stop has to come first: destroying a std::thread that is still joinable terminates the process.
CBenchSink::~CBenchSink() { Stop(); }

// Options and pacer are set before Listen, which already uses them, and the thread starts last. No
// handler runs until then, so the plain members need no lock here.
bool CBenchSink::Start(const SinkOptions& options, std::string* error) {
  CImpl& d = *m_pImpl;
  d.options = options;
  d.pacer = mediaserver::CReadPacer(options.qwReadRate);
  *error = d.Listen();
  if (!error->empty()) return false;
  if (!options.strVideoFile.empty()) {
    d.video = std::fopen(options.strVideoFile.c_str(), "wb");
    if (d.video == nullptr) {
      *error = "sink: cannot write " + options.strVideoFile;
      return false;
    }
  }
  d.thread = std::thread([&d] { d.io.run(); });
  return true;
}

uint16_t CBenchSink::Port() const { return m_pImpl->wPort; }

// Does nothing if the thread never started or Stop has already run. The merger and the file belong
// to the network thread, so they are touched only after the join.
void CBenchSink::Stop() {
  CImpl& d = *m_pImpl;
  if (d.bStopped || !d.thread.joinable()) return;
  d.bStopped = true;
  asio::post(d.io, [&d] {
    asio::error_code ignored;
    d.acceptor.close(ignored);
    for (CImpl::Conn& c : d.conns) {
      c.socket.close(ignored);
      // A connection waiting for its pacer or for the end of a pause has only its timer pending.
      // Closing the socket would not end that wait, and the join would have to sit it out.
      c.timer.cancel();
    }
  });
  // Closing ends every pending operation; run returns when none is left.
  d.work.reset();
  d.thread.join();
  std::vector<mediaserver::MergedFrame> rest;
  d.merger.Flush(&rest);
  d.Write(rest);
  if (d.video != nullptr) std::fclose(d.video);
  d.video = nullptr;
}

// Returns a copy made under the lock, so the network thread may wait meanwhile; the cost grows
// with the length of the run.
std::vector<Arrival> CBenchSink::Arrivals() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  return m_pImpl->arrivals;
}

uint64_t CBenchSink::Connections() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  return m_pImpl->qwConnections;
}

uint32_t CBenchSink::OpenConnections() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  return m_pImpl->dwOpen;
}

// Gives no sign of a timeout; OpenConnections tells afterwards. Connections still in setup, or
// answered with a fault that never opens the stream, are not waited for.
void CBenchSink::AwaitAllClosed(std::chrono::seconds bound) const {
  std::unique_lock<std::mutex> lock(m_pImpl->mutex);
  m_pImpl->closed.wait_for(lock, bound, [this] { return m_pImpl->dwOpen == 0; });
}

// Returns before the reset has happened. With three connections open, n = 7 picks index 1, the
// second in order of acceptance; with none open nothing happens.
void CBenchSink::ResetOne(uint32_t n) {
  CImpl& d = *m_pImpl;
  asio::post(d.io, [&d, n] {
    std::vector<CImpl::Conn*> open;
    for (CImpl::Conn& c : d.conns)
      if (c.bOpen && c.socket.is_open()) open.push_back(&c);
    if (open.empty()) return;
    CImpl::Conn* conn = open[n % open.size()];
    asio::error_code ignored;
    // A linger time of zero makes close send a reset instead of an orderly end of stream.
    conn->socket.set_option(asio::socket_base::linger(true, 0), ignored);
    conn->socket.close(ignored);  // its pending read ends and forgets it
  });
}

void CBenchSink::SetReplyFault(ReplyFault fault) { m_pImpl->replyFault = fault; }

// Checked before each read is started, so a read already pending still completes once after a
// pause.
void CBenchSink::SetPaused(bool paused) { m_pImpl->bPaused = paused; }

// Waits until the sockets are closed, which also keeps the promise on this stack alive for the
// posted handler. It needs the network thread running and must not be called on it, or the wait
// would never end.
void CBenchSink::CloseListener() {
  CImpl& d = *m_pImpl;
  std::promise<void> done;
  asio::post(d.io, [&d, &done] {
    asio::error_code ignored;
    d.acceptor.close(ignored);
    // Their pending operations end and forget them.
    for (CImpl::Conn& c : d.conns) c.socket.close(ignored);
    done.set_value();
  });
  done.get_future().wait();
}

// Call it after CloseListener, since an acceptor that is still open cannot be opened again. It
// waits for the network thread in the same way and returns Listen's message in error.
bool CBenchSink::ReopenListener(std::string* error) {
  CImpl& d = *m_pImpl;
  std::promise<std::string> result;
  asio::post(d.io, [&d, &result] { result.set_value(d.Listen()); });
  *error = result.get_future().get();
  return error->empty();
}

int64_t CBenchSink::LastVideoMicros() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  return m_pImpl->nLastVideo;
}

uint64_t CBenchSink::Bytes() const {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  return m_pImpl->qwBytes;
}

}  // namespace bench
