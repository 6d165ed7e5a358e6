#pragma once
// A small media server for the end-to-end tests, written from the wire
// formats alone: it shares no code with the library's connector, record
// reader or packet classes. It accepts link connections on 127.0.0.1, keeps
// each 2048-byte request, answers with a 2048-byte reply carrying the
// request's values, then reads stream records and keeps their packets. Runs
// on a thread of its own; tests wait on its progress.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Signal.h"

// The values of one link-setup exchange.
struct LinkValues {
  uint32_t dwRoom = 0;
  uint32_t dwSelfHigh = 0;
  uint32_t dwSelfLow = 0;
  uint32_t dwSrcHigh = 0;
  uint32_t dwSrcLow = 0;
  int32_t nMediaType = 0;
  uint32_t dwLinkNumber = 0;
};

// The request a client must send for `values`, all 2048 bytes.
std::string ExpectedLinkRequest(const LinkValues& values);
// A 2048-byte reply carrying `values`.
std::string LinkReply(const LinkValues& values);

// One packet as the server read it off a stream record.
struct ReceivedPacket {
  uint8_t byPayloadType;
  uint16_t wSequence;
  uint32_t dwTimestamp;
  uint8_t byFrameType;
  uint8_t byBitType;
  uint8_t bySubSeqInGop;
  uint32_t dwFrameSeq;
  uint64_t qwSourceId;
  std::string payload;
  std::chrono::steady_clock::time_point arrival;
};

// A stream record of a packet with `payloadType`, `sequence` and `payload`,
// as a peer with identifier 1 would send it.
std::string StreamRecord(uint8_t payloadType, uint16_t sequence, const std::string& payload);

class LinkTestServer {
 public:
  enum class Reply {
    kEcho,        // the request's values
    kReject,      // a reply without a status line
    kMediaType7,  // the request's values with media type 7
    kReset,       // no reply: the connection is reset
    kSilent,      // no reply: the connection stays open
    kPartial,     // the reply's first 1000 bytes, then nothing
    kTrickle,     // the reply one byte every 100 ms
  };
  struct Options {
    Reply reply = Reply::kEcho;
    int nReceiveBufferBytes = 0;    // 0: the system's
    uint32_t dwReadBytesPerSecond = 0;  // 0: as fast as they come
    uint16_t wPort = 0;             // 0: any free port; else this one, also while a killed server's linger
  };

  explicit LinkTestServer(Options options);
  LinkTestServer() : LinkTestServer(Options{}) {}
  // Ends every connection, as a server that is killed does.
  ~LinkTestServer();

  uint16_t Port() const { return m_wPort; }

  // Waits until `done` holds over the server's state, or false after a
  // generous bound that updates which keep arriving do not extend.
  bool Wait(const std::function<bool()>& done);
  // Collects until `deadline` or until `done` holds, whichever comes first.
  bool CollectUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);
  size_t ConnectionCount();
  // Connections that got their reply.
  size_t RepliedCount();
  // Those that got their reply and are still open, from `first` on: an
  // attempt that the client gave up on (a missed deadline under load) ends,
  // and the one made in its place is the link's.
  std::vector<size_t> OpenConnections(size_t first = 0);
  std::string Request(size_t connection);
  // The values read back from a request; false when it could not be read.
  bool RequestValues(size_t connection, LinkValues* values);
  // The media packets; keep-alive (control) packets are counted apart.
  std::vector<ReceivedPacket> Packets(size_t connection);
  // Control packets with the source identifier `source`, and those with another.
  size_t ControlPackets(size_t connection, uint64_t source);
  size_t PacketCount();  // over all connections
  // Bytes that were no stream record, per connection.
  bool StreamBroken(size_t connection);
  bool Ended(size_t connection);

  // Writes to the client on `connection`.
  void Send(size_t connection, std::string bytes);
  // Ends `connection` at once with a reset.
  void Reset(size_t connection);

 private:
  struct Connection;
  static constexpr std::chrono::seconds kWaitBound{30};

  void AcceptNext();
  void ReadRequest(const std::shared_ptr<Connection>& connection);
  void ReadStream(const std::shared_ptr<Connection>& connection);
  void TakeRecords(Connection& connection);
  void WriteNext(const std::shared_ptr<Connection>& connection);
  void TrickleNext(const std::shared_ptr<Connection>& connection, std::string rest);
  std::shared_ptr<Connection> At(size_t index);
  // Changes shared state and wakes the waiters.
  template <class F>
  void Changed(F change);

  const Options m_options;
  asio::io_context m_context;
  asio::ip::tcp::acceptor m_acceptor;
  uint16_t m_wPort = 0;
  Signal m_signal;  // guards the connections' shared state
  std::vector<std::shared_ptr<Connection>> m_connections;
  uint64_t m_nUpdates = 0;
  std::condition_variable m_cvUpdates;  // with m_signal's mutex: m_nUpdates changed
  std::thread m_thread;
};
