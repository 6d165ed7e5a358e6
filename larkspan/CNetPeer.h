#pragma once
// One TCP connection. Socket work runs on the peer's strand; events wait in
// one queue and are delivered from that strand, one at a time, without the
// peer's lock held, so a sink may call back into its peer.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryGauge.h"
#include "PeerEvent.h"
#include "SendBlock.h"
#include "larkspan/NetPeer.h"

namespace Larkspan {

class CNetPeer final : public INetPeer, public std::enable_shared_from_this<CNetPeer> {
 public:
  // Bytes accepted by Send and not yet written, at most.
  static constexpr size_t kSendBound = 1024 * 1024;
  // Received bytes waiting for delivery above which reading pauses.
  static constexpr size_t kRecvBound = 256 * 1024;

  // A new peer, kept alive by itself until Delete; null without memory.
  static CNetPeer* Create(asio::io_context& context);
  // Closes the peer and gives up its own reference; handlers still running
  // keep it alive until they end.
  void Delete();

  explicit CNetPeer(asio::io_context& context);

  // INetPeer
  void GetConfig(NetPeerConfig* config) override;
  bool SetConfig(const NetPeerConfig* config) override;
  bool Open() override;
  void Close() override;
  void Suspend() override;
  bool Resume() override;
  bool SendTo(const void* data, int length, const char* host, uint16_t port) override;
  bool Send(const void* data, int length) override;
  void PutBack(const void* data, int length) override;
  bool SendGathered(const SendSlice* slices, int count, SendRelease release, void* context) override;

  // GetNetPeerDelivery: from any thread, one system call, no event.
  bool Delivery(NetPeerDelivery* delivery);

 private:
  enum class State { kIdle, kConnecting, kConnected, kEnded, kClosed };
  using Endpoints = std::vector<asio::ip::tcp::endpoint>;

  // Strand side.
  // Any thread: queues the block `make` returns, when there is room for
  // `size` more bytes; it holds `release(context)` once queued.
  template <class MakeBlock>
  bool Queue(size_t size, MakeBlock make, SendRelease release, void* context);

  void DoConnect();
  void ConnectNext();
  void OnConnected(const std::error_code& error);
  void FailConnect();
  void StartRead();
  void OnRead(const std::error_code& error, size_t bytes);
  void WriteAndPump();
  void Write();
  void WriteQueued();
  void WriteFront(size_t written);
  size_t FinishBlocks(size_t written);  // the bytes written of the new front block
  void FailWrite(const std::error_code& error);
  void DoClose();
  void Pump();
  void CloseSocket();

  // Called with m_mutex held.
  void EndConnection(const std::error_code& error);
  void ShowToQuery(const KernelFigures& atConnect);
  // Any thread; a leaf lock.
  void HideFromQuery();
  bool TakeEvent(PeerEvent* event);
  void Enqueue(PeerEvent::Kind kind, int value, std::vector<char> bytes = {});
  bool PostToStrand(void (CNetPeer::*operation)());

  static void DeliverCounted(INetPeerSink* sink, const PeerEvent& event);
  static void Deliver(INetPeerSink* sink, const PeerEvent& event);

  asio::strand<asio::io_context::executor_type> m_strand;

  // Touched on the strand only.
  asio::ip::tcp::socket m_socket;
  asio::ip::tcp::resolver m_resolver;
  Endpoints m_candidates;
  size_t m_nNextCandidate = 0;
  std::string m_strRemoteHost;
  std::string m_strLocalHost;
  uint16_t m_wRemotePort = 0;
  uint16_t m_wLocalPort = 0;
  std::vector<char> m_readBuffer;
  std::vector<SendBlock> m_writing;

  // Guarded by m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_eventDone;
  std::shared_ptr<CNetPeer> m_self;
  NetPeerConfig m_config;
  State m_state = State::kIdle;
  bool m_bSuspended = false;
  // The last event (failed connect, close) waits here, apart from m_events,
  // so that ending a connection needs no memory; it follows every event
  // queued before it.
  bool m_bEndQueued = false;
  PeerEvent::Kind m_endKind = PeerEvent::Kind::kClose;
  int m_nEndValue = 0;
  bool m_bGone = false;        // ... and has been taken for delivery
  bool m_bReading = false;
  bool m_bWriting = false;
  bool m_bDelivering = false;
  std::thread::id m_deliveringThread;
  std::deque<PeerEvent> m_events;
  size_t m_nPutBackAt = 0;     // where the next put-back bytes go in m_events
  size_t m_nQueuedRecvBytes = 0;
  std::deque<SendBlock> m_sendQueue;
  size_t m_nUnsentBytes = 0;

  // Bytes Send accepted (under m_mutex) and the socket took (on the strand).
  std::atomic<uint64_t> m_qwAccepted{0};
  std::atomic<uint64_t> m_qwWritten{0};

  // What the delivery query reads. m_queryMutex is a leaf lock: the query
  // holds it around its one getsockopt and takes no other lock; the peer
  // hides the descriptor under it when the connection ends or is closed and
  // before any close of the socket, so the query never reads a descriptor
  // that is closed or already reused.
  std::mutex m_queryMutex;
  bool m_bQueryable = false;
  intptr_t m_querySocket = 0;
  uint64_t m_qwAckedAtConnect = 0;  // the kernel counts the SYN
  CDeliveryGauge m_gauge;
};

}  // namespace Larkspan
