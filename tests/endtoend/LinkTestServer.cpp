/*
 * Plays the server end of a link on loopback. One thread runs the io_context, and there each
 * accepted connection passes through its request, the chosen reply and the reading of its stream.
 * Sockets, timers and write queues are used on that thread, so Send and Reset post their work to
 * it. What tests read changes through Changed, under the signal's mutex, which also counts the
 * update; CollectUntil sleeps until that count moves and then asks its predicate again.
 * Connections are named by their index in a list that only grows until the server is destroyed.
 */
#include "LinkTestServer.h"

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>

namespace {

constexpr size_t kMessageSize = 2048;
// 12 bytes of fixed header, 4 of extension header and the 6 extension words that StreamRecord
// announces: 12 + 4 + 24 = 40.
constexpr size_t kHeaderSize = 40;
constexpr uint8_t kControlPayloadType = 16;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// The wire mixes byte orders: the record length and the frame sequence are little-endian, the
// other multi-byte fields read here are big-endian.
uint32_t Le32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// ValueOf needs a tab on both sides of an entry. The endtag entry supplies the closing one for
// linknumber, the last value read back.
std::string LinkLine(const LinkValues& v) {
  char line[512];
  std::snprintf(line, sizeof line,
                "extension-header: infotype = 1\troomid = %u\tselfmmid = %08x-%08x\tsrcmmid = %08x-%08x"
                "\tmediatype = %d\tlinknumber = %u\tendtag \r\n",
                v.dwRoom, v.dwSelfHigh, v.dwSelfLow, v.dwSrcHigh, v.dwSrcLow, v.nMediaType, v.dwLinkNumber);
  return line;
}

// The value after "key = " up to the next tab.
bool ValueOf(const std::string& text, const char* key, std::string* value) {
  // The leading tab makes the whole key match, not the tail of a longer one. In "\troomid = 7\t"
  // the key roomid yields "7".
  const std::string pattern = std::string("\t") + key + " = ";
  const size_t at = text.find(pattern);
  if (at == std::string::npos) return false;
  const size_t start = at + pattern.size();
  const size_t end = text.find('\t', start);
  if (end == std::string::npos) return false;
  *value = text.substr(start, end - start);
  return true;
}

// The values of a request or reply text; false when one is missing.
bool ReadValues(const std::string& message, LinkValues* values) {
  // Drops the zero padding; a text without a zero byte is taken whole.
  const std::string text = message.substr(0, message.find('\0'));
  std::string v[5];
  const char* keys[] = {"roomid", "selfmmid", "srcmmid", "mediatype", "linknumber"};
  // All five are found before *values is written, so a false return leaves it as it was.
  for (int i = 0; i < 5; ++i)
    if (!ValueOf(text, keys[i], &v[i])) return false;
  *values = LinkValues{};
  values->dwRoom = static_cast<uint32_t>(std::strtoul(v[0].c_str(), nullptr, 10));
  // "00000077-00000001" gives high 0x77 and low 1. A half that does not parse keeps the zero set
  // above.
  std::sscanf(v[1].c_str(), "%8x-%8x", &values->dwSelfHigh, &values->dwSelfLow);
  std::sscanf(v[2].c_str(), "%8x-%8x", &values->dwSrcHigh, &values->dwSrcLow);
  values->nMediaType = std::atoi(v[3].c_str());
  values->dwLinkNumber = static_cast<uint32_t>(std::strtoul(v[4].c_str(), nullptr, 10));
  return true;
}

}  // namespace

std::string ExpectedLinkRequest(const LinkValues& values) {
  std::string text =
      "POST / HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nAccept-Encoding: gzip, deflate\r\n"
      "User-Agent: Kestrum/4.0\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
  text += LinkLine(values);
  text += "Content-Length: ";
  char length[16];
  // The header ends 8 bytes further on, with four digits and two line ends, so the body is 2048 -
  // (size + 8). With 300 bytes so far that is 1740; %4d pads shorter numbers so that the width
  // stays 4.
  std::snprintf(length, sizeof length, "%4d\r\n\r\n", static_cast<int>(2040 - text.size()));
  text += length;
  text.resize(kMessageSize, '\0');
  return text;
}

std::string LinkReply(const LinkValues& values) {
  std::string text = "HTTP/1.1 200 OK\r\n" + LinkLine(values);
  text.resize(kMessageSize, '\0');
  return text;
}

// A record is a 4-byte tag, a 4-byte length and the packet. The length leaves out those first 8
// bytes: a 10-byte payload gives length 50 and a record of 58 bytes.
std::string StreamRecord(uint8_t payloadType, uint16_t sequence, const std::string& payload) {
  std::string packet(kHeaderSize, '\0');
  packet[0] = static_cast<char>(0x90);  // version 2, extension
  packet[1] = static_cast<char>(0x80 | payloadType);
  packet[2] = static_cast<char>(sequence >> 8);
  packet[3] = static_cast<char>(sequence);
  packet[15] = 6;  // extension words
  packet[19] = 1;  // the peer's identifier: 1 (a packet without one is not valid)
  packet += payload;
  const uint32_t length = static_cast<uint32_t>(packet.size());
  std::string record = "Tq8R";
  for (int i = 0; i < 4; ++i) record += static_cast<char>(length >> (8 * i));
  return record + packet;
}

// The handlers hold it by shared_ptr, so it outlives each pending operation. Members above the
// guarded group belong to the server's thread and are used without the lock.
struct LinkTestServer::Connection {
  explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)), pacer(socket.get_executor()) {}
  // Has to stay ahead of pacer, whose initializer takes the executor from this socket.
  asio::ip::tcp::socket socket;
  asio::steady_timer pacer;
  std::string request;
  std::vector<char> readBuffer = std::vector<char>(16384);
  std::string pending;  // stream bytes not yet a whole record
  // A deque, because async_write keeps pointing at the front string while push_back adds others;
  // that must not move it.
  std::deque<std::string> writes;
  bool bWriting = false;
  // Guarded by the server's signal:
  bool bReplied = false;
  bool bBroken = false;
  bool bEnded = false;
  std::vector<ReceivedPacket> packets;
  std::vector<uint64_t> controlSources;  // of each control packet
};

template <class F>
void LinkTestServer::Changed(F change) {
  m_signal.Update([&] {
    change();
    ++m_nUpdates;
    m_cvUpdates.notify_all();
  });
}

LinkTestServer::LinkTestServer(Options options) : m_options(options), m_acceptor(m_context) {
  const asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), m_options.wPort);
  m_acceptor.open(local.protocol());
  // So that a server started again on a killed one's port may bind while
  // the killed one's connections still linger there: theirs must allow it too.
  m_acceptor.set_option(asio::socket_base::reuse_address(true));
  if (m_options.nReceiveBufferBytes > 0)  // inherited by accepted sockets, before the window is agreed
    m_acceptor.set_option(asio::socket_base::receive_buffer_size(m_options.nReceiveBufferBytes));
  m_acceptor.bind(local);
  m_acceptor.listen(asio::socket_base::max_listen_connections);
  m_wPort = m_acceptor.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when the context has no work.
  AcceptNext();
  m_thread = std::thread([this] { m_context.run(); });
}

LinkTestServer::~LinkTestServer() {
  // After the join no handler runs any more. Operations still pending in m_context keep their
  // connections alive until the context itself is destroyed.
  m_context.stop();
  m_thread.join();
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  m_connections.clear();
}

void LinkTestServer::AcceptNext() {
  m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
    if (error) return;
    auto connection = std::make_shared<Connection>(std::move(socket));
    // Listed as soon as it is accepted, so ConnectionCount includes connections that never send a
    // whole request.
    Changed([&] { m_connections.push_back(connection); });
    ReadRequest(connection);
    AcceptNext();
  });
}

void LinkTestServer::ReadRequest(const std::shared_ptr<Connection>& connection) {
  connection->request.resize(kMessageSize);
  // Completes only with all 2048 bytes or an error, so a client that stops short gets no reply and
  // is marked as ended.
  asio::async_read(connection->socket, asio::buffer(&connection->request[0], kMessageSize),
                   [this, connection](const std::error_code& error, size_t) {
                     if (error) {
                       Changed([&] { connection->bEnded = true; });
                       return;
                     }
                     LinkValues values;
                     ReadValues(connection->request, &values);
                     // Only the cases that break out reach the bReplied update below. Reset,
                     // silent, partial and trickle connections return first, so RepliedCount,
                     // Request and OpenConnections pass over them.
                     switch (m_options.reply) {
                       case Reply::kReset: {
                         asio::error_code ignored;
                         // Linger with a zero timeout makes close send a reset instead of an
                         // orderly end.
                         connection->socket.set_option(asio::socket_base::linger(true, 0), ignored);
                         connection->socket.close(ignored);
                         Changed([&] { connection->bEnded = true; });
                         return;
                       }
                       case Reply::kReject: {
                         std::string reply = "HTTP/1.1 403 Forbidden\r\n";
                         reply.resize(kMessageSize, '\0');
                         connection->writes.push_back(reply);
                         break;
                       }
                       case Reply::kMediaType7:
                         values.nMediaType = 7;
                         connection->writes.push_back(LinkReply(values));
                         break;
                       case Reply::kEcho:
                         connection->writes.push_back(LinkReply(values));
                         break;
                       case Reply::kSilent:
                         ReadStream(connection);
                         return;
                       case Reply::kPartial:
                         connection->writes.push_back(LinkReply(values).substr(0, 1000));
                         WriteNext(connection);
                         ReadStream(connection);
                         return;
                       case Reply::kTrickle:
                         TrickleNext(connection, LinkReply(values));
                         ReadStream(connection);
                         return;
                     }
                     WriteNext(connection);
                     // Set when the reply is queued, not when it has been written. The request is
                     // not changed after this point, which is what lets Request hand it out.
                     Changed([&] { connection->bReplied = true; });
                     ReadStream(connection);
                   });
}

// Starts itself again after each read. An error, whether the peer closed or Reset closed the
// socket here, is what sets bEnded.
void LinkTestServer::ReadStream(const std::shared_ptr<Connection>& connection) {
  connection->socket.async_read_some(
      asio::buffer(connection->readBuffer), [this, connection](const std::error_code& error, size_t bytes) {
        if (error) {
          Changed([&] { connection->bEnded = true; });
          return;
        }
        connection->pending.append(connection->readBuffer.data(), bytes);
        TakeRecords(*connection);
        if (m_options.dwReadBytesPerSecond == 0) {
          ReadStream(connection);
          return;
        }
        // A slow reader: the next read waits as long as these bytes take at the rate.
        connection->pacer.expires_after(std::chrono::microseconds(uint64_t{bytes} * 1000000 /
                                                                  m_options.dwReadBytesPerSecond));
        // At 8192 bytes per second a full read of 16384 holds the next one back for 2 seconds, and
        // meanwhile unread data piles up in the socket. The 64-bit product matters: 16384 *
        // 1000000 does not fit in 32 bits.
        connection->pacer.async_wait([this, connection](const std::error_code&) { ReadStream(connection); });
      });
}

// Decodes every whole record in pending without the lock, then publishes the packets in one
// update. A partial record stays in pending for the next read.
void LinkTestServer::TakeRecords(Connection& connection) {
  std::vector<ReceivedPacket> taken;
  bool bBroken = false;
  size_t used = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(connection.pending.data());
  while (connection.pending.size() - used >= 8) {
    const uint8_t* record = bytes + used;
    // There is no search for the next tag: everything buffered is dropped and the stream is marked
    // broken, though records decoded before this point are kept.
    if (std::memcmp(record, "Tq8R", 4) != 0) {
      bBroken = true;
      used = connection.pending.size();
      break;
    }
    const uint32_t length = Le32(record + 4);
    // A shorter length would make length - kHeaderSize below wrap to a huge payload size.
    if (length < kHeaderSize) {
      bBroken = true;
      used = connection.pending.size();
      break;
    }
    if (connection.pending.size() - used < 8 + size_t{length}) break;
    const uint8_t* p = record + 8;
    ReceivedPacket packet;
    packet.byPayloadType = p[1] & 0x7f;
    packet.wSequence = static_cast<uint16_t>((p[2] << 8) | p[3]);
    packet.dwTimestamp = Be32(p + 4);
    packet.byFrameType = p[12] >> 6;
    packet.byBitType = p[25];
    packet.bySubSeqInGop = p[26];
    packet.dwFrameSeq = Le32(p + 28);
    // The low half is at byte 16, the high half at byte 36. StreamRecord sets only byte 19, to 1,
    // so its packets read back as source 1.
    packet.qwSourceId = Be32(p + 16) | (uint64_t{Be32(p + 36)} << 32);
    packet.payload.assign(reinterpret_cast<const char*>(p + kHeaderSize), length - kHeaderSize);
    packet.arrival = std::chrono::steady_clock::now();
    taken.push_back(std::move(packet));
    used += 8 + size_t{length};
  }
  // Erased once, after the loop, because bytes points into pending and an erase inside would shift
  // the data under it.
  connection.pending.erase(0, used);
  Changed([&] {
    for (ReceivedPacket& packet : taken) {
      if (packet.byPayloadType == kControlPayloadType)
        connection.controlSources.push_back(packet.qwSourceId);
      else
        connection.packets.push_back(std::move(packet));
    }
    // Stays set: later valid records do not clear it.
    connection.bBroken = connection.bBroken || bBroken;
  });
}

void LinkTestServer::WriteNext(const std::shared_ptr<Connection>& connection) {
  // Only one async_write may be under way on a socket, since overlapping ones could interleave
  // their bytes. A call during a write does nothing; the completion handler takes up the queue.
  if (connection->bWriting || connection->writes.empty()) return;
  connection->bWriting = true;
  asio::async_write(connection->socket, asio::buffer(connection->writes.front()),
                    [this, connection](const std::error_code& error, size_t) {
                      connection->bWriting = false;
                      // Popped only now because the write was reading from this string.
                      connection->writes.pop_front();
                      if (!error) WriteNext(connection);
                    });
}

// Sends one byte, then waits 100 ms with the remainder, so a 2048-byte reply takes about 205
// seconds. A cancelled wait ends it.
void LinkTestServer::TrickleNext(const std::shared_ptr<Connection>& connection, std::string rest) {
  if (rest.empty()) return;
  connection->writes.push_back(rest.substr(0, 1));
  WriteNext(connection);
  connection->pacer.expires_after(std::chrono::milliseconds(100));
  connection->pacer.async_wait([this, connection, rest = rest.substr(1)](const std::error_code& error) {
    if (!error) TrickleNext(connection, rest);
  });
}

// Locks only for the lookup and returns a shared owner, or null past the end. Callers lock again
// afterwards, so they must not already hold the mutex.
std::shared_ptr<LinkTestServer::Connection> LinkTestServer::At(size_t index) {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return index < m_connections.size() ? m_connections[index] : nullptr;
}

bool LinkTestServer::Wait(const std::function<bool()>& done) {
  // One bound for the whole wait: updates that keep coming (keep-alive
  // packets) do not extend it.
  return CollectUntil(std::chrono::steady_clock::now() + kWaitBound, done);
}

bool LinkTestServer::CollectUntil(std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& done) {
  // `done` reads through the accessors below, which lock for themselves; the
  // count is taken before it so that no update between the two is missed.
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(m_signal.Mutex());
      // If seen is 7 and an update makes it 8 while done runs, the wait below returns at once and
      // done is asked again.
      seen = m_nUpdates;
    }
    if (done()) return true;
    std::unique_lock<std::mutex> lock(m_signal.Mutex());
    if (!m_cvUpdates.wait_until(lock, deadline, [&] { return m_nUpdates != seen; })) {
      // done takes this mutex through the accessors, so it has to be free. The last call catches a
      // state reached just at the deadline.
      lock.unlock();
      return done();
    }
  }
}

size_t LinkTestServer::ConnectionCount() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return m_connections.size();
}

size_t LinkTestServer::RepliedCount() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  size_t n = 0;
  for (const auto& connection : m_connections) n += connection->bReplied ? 1 : 0;
  return n;
}

std::vector<size_t> LinkTestServer::OpenConnections(size_t first) {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  std::vector<size_t> open;
  // A connection just passed to Reset may still be listed, since bEnded follows only when its read
  // fails on the server's thread.
  for (size_t i = first; i < m_connections.size(); ++i)
    if (m_connections[i]->bReplied && !m_connections[i]->bEnded) open.push_back(i);
  return open;
}

std::string LinkTestServer::Request(size_t index) {
  std::shared_ptr<Connection> connection = At(index);
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return connection && connection->bReplied ? connection->request : std::string();
}

bool LinkTestServer::RequestValues(size_t index, LinkValues* values) {
  const std::string request = Request(index);
  // An empty text stands for an unknown index or a connection without a reply, so both give false.
  return !request.empty() && ReadValues(request, values);
}

std::vector<ReceivedPacket> LinkTestServer::Packets(size_t index) {
  std::shared_ptr<Connection> connection = At(index);
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  // Returns a copy, so the caller can go through it while the server keeps adding packets.
  return connection ? connection->packets : std::vector<ReceivedPacket>();
}

size_t LinkTestServer::ControlPackets(size_t index, uint64_t source) {
  std::shared_ptr<Connection> connection = At(index);
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  if (!connection) return 0;
  return static_cast<size_t>(
      std::count(connection->controlSources.begin(), connection->controlSources.end(), source));
}

size_t LinkTestServer::PacketCount() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  size_t n = 0;
  for (const auto& connection : m_connections) n += connection->packets.size();
  return n;
}

bool LinkTestServer::StreamBroken(size_t index) {
  std::shared_ptr<Connection> connection = At(index);
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return connection && connection->bBroken;
}

bool LinkTestServer::Ended(size_t index) {
  std::shared_ptr<Connection> connection = At(index);
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return connection && connection->bEnded;
}

void LinkTestServer::Send(size_t index, std::string bytes) {
  std::shared_ptr<Connection> connection = At(index);
  if (!connection) return;
  // Callable from a test's thread, as the queue is touched only in the posted task. An unknown
  // index was dropped above without an error.
  asio::post(m_context, [this, connection, bytes = std::move(bytes)]() mutable {
    connection->writes.push_back(std::move(bytes));
    WriteNext(connection);
  });
}

void LinkTestServer::Reset(size_t index) {
  std::shared_ptr<Connection> connection = At(index);
  if (!connection) return;
  asio::post(m_context, [connection] {
    asio::error_code ignored;
    connection->socket.set_option(asio::socket_base::linger(true, 0), ignored);
    // Closing makes the pending read fail, and that handler sets bEnded; nothing is marked here.
    // On a socket already closed, the errors are ignored.
    connection->socket.close(ignored);
  });
}
