#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "buffer/ByteBuffer.h"
#include "client/LinkRecord.h"
#include "frame/CRefCount.h"
#include "larkspan/NetPeer.h"
#include "platform/ThreadAnnotations.h"

class IConnectorSink;
class INetPeerFactory;

// Sets up one link: connects to the media server through a peer, sends the
// 2048-byte link-setup request, reads the 2048-byte reply back into its link
// record and, on success, leaves the still-open peer suspended for the
// session that carries the media. A reply naming another link than the one
// asked for is a failure, as is a connect or a reply that misses its
// deadline (CheckDeadline). Used for one attempt only; never retries.
// Table: DeleteThis, AddRef, Release, then the seven peer-sink operations.
//
// Threads: Init, Start, Close and TakePeer run on the endpoint's thread, the
// events on the peer-network library's; m_mutex serialises them. Reports are
// made with m_mutex held (the sink only queues). The peer is never closed
// with m_mutex held: its Close waits for a running event, which may be
// waiting for m_mutex.
class CHTTPConnector final : public CRefCount, public Larkspan::INetPeerSink {
 public:
  // Millisecond tick count, wrapping at 2^32.
  using TickSource = std::function<uint32_t()>;

  // Peers from the peer-network library, the system tick count.
  CHTTPConnector();
  // Peers from `factory` (borrowed; it outlives the connector); `tick` null:
  // the system tick count.
  explicit CHTTPConnector(INetPeerFactory* factory, TickSource tick = nullptr);

  void DeleteThis() override { delete this; }
  int AddRef() override { return CRefCount::AddRef(); }
  int Release() override { return CRefCount::Release(); }

  // `sink` is borrowed until Close. False when no peer can be made or
  // configured.
  bool Init(IConnectorSink* sink, const LinkRecord* link, const HostAddress* local, const HostAddress* server)
      ZX_EXCLUDES(m_mutex);
  bool Start() ZX_EXCLUDES(m_mutex);
  // Later events do nothing; closes and deletes the peer unless it was taken.
  void Close() ZX_EXCLUDES(m_mutex);
  // The established peer, now the caller's (after a successful report).
  Larkspan::INetPeer* TakePeer() ZX_EXCLUDES(m_mutex);
  void GetLinkRecord(LinkRecord* out) ZX_EXCLUDES(m_mutex);
  // At `nowMs` of the connector's clock: once the connect has taken
  // `connectMs` since Start, or the reply `replyMs` since the connect, the
  // attempt is reported failed (true) and later bytes are not read.
  bool CheckDeadline(uint32_t nowMs, uint32_t connectMs, uint32_t replyMs) ZX_EXCLUDES(m_mutex);
  // Why the attempt failed, once it was reported failed; else null. A
  // static text.
  const char* FailureCause() ZX_EXCLUDES(m_mutex);

  void OnRecvFrom(const char* data, int length, const char* host, uint16_t port) override {}
  void OnRecv(const char* data, int length) override ZX_EXCLUDES(m_mutex);
  void OnSent(int bytes) override ZX_EXCLUDES(m_mutex);
  void OnClose(int value) override ZX_EXCLUDES(m_mutex);
  void OnConnect(bool ok) override ZX_EXCLUDES(m_mutex);

 private:
  ~CHTTPConnector();

  // Events count only while there is a sink to report to and a peer.
  bool Listening() const ZX_REQUIRES(m_mutex) { return m_pSink && m_pPeer; }
  bool AppendChunk(const char* data, int length) ZX_REQUIRES(m_mutex);
  void ProcessReply() ZX_REQUIRES(m_mutex);
  // All received bytes in one block, the chunks discarded; false without memory.
  bool JoinChunks(ByteBuffer* block) ZX_REQUIRES(m_mutex);
  // Leaves the peer suspended, without a sink, with `rest` queued first.
  bool HandOver(const uint8_t* rest, size_t length) ZX_REQUIRES(m_mutex);
  void Report(bool established) ZX_REQUIRES(m_mutex);
  void Fail(const char* cause) ZX_REQUIRES(m_mutex);
  // Closes and frees a peer already detached from this connector.
  void DeletePeer(Larkspan::INetPeer* peer) ZX_EXCLUDES(m_mutex);

  INetPeerFactory* const m_pPeerFactory;  // borrowed
  const TickSource m_tick;

  Mutex m_mutex;
  Larkspan::INetPeer* m_pPeer ZX_GUARDED_BY(m_mutex) = nullptr;  // owned until Close or TakePeer
  IConnectorSink* m_pSink ZX_GUARDED_BY(m_mutex) = nullptr;      // borrowed until Close
  HostAddress m_local ZX_GUARDED_BY(m_mutex);
  HostAddress m_server ZX_GUARDED_BY(m_mutex);
  LinkRecord m_link ZX_GUARDED_BY(m_mutex);
  bool m_bInitialised ZX_GUARDED_BY(m_mutex) = false;
  bool m_bClosed ZX_GUARDED_BY(m_mutex) = false;
  bool m_bRequestSent ZX_GUARDED_BY(m_mutex) = false;
  bool m_bStarted ZX_GUARDED_BY(m_mutex) = false;
  bool m_bConnected ZX_GUARDED_BY(m_mutex) = false;
  uint32_t m_dwPhaseStartMs ZX_GUARDED_BY(m_mutex) = 0;  // of the connect, then of the reply
  // Set once the first 2048 bytes were examined: later bytes are not a reply.
  bool m_bReplyHandled ZX_GUARDED_BY(m_mutex) = false;
  std::vector<ByteBuffer> m_chunks ZX_GUARDED_BY(m_mutex);  // in order of arrival
  // Everything ever received; not reduced when the chunks are consumed.
  size_t m_nReceivedTotal ZX_GUARDED_BY(m_mutex) = 0;
  const char* m_szFailure ZX_GUARDED_BY(m_mutex) = nullptr;
};
