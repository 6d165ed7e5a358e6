#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "buffer/ByteBuffer.h"
#include "buffer/CStreamRecordReader.h"
#include "buffer/CTcpPackSplitter.h"
#include "larkspan/NetPeer.h"
#include "platform/ThreadAnnotations.h"
#include "transport/IMediaStrategy.h"
#include "transport/IStrategyApp.h"
#include "transport/LinkKey.h"

// Frees a peer after its Close: DelNetPeer, or a test's own.
using PeerDeleter = void (*)(Larkspan::INetPeer* peer);

// One audio link over one stream peer: packets leave as stream records in
// blocks of at most kBlockSize bytes with at most one block the peer has not
// accepted; at most kMaxWaiting packets wait to be cut. Received records come
// back to the session as packets; a record longer than kPeerMaxLength ends
// the link as the peer's closing would.
//
// m_mutex is held for every operation, including the calls into the session.
// The peer is never closed under it: the peer's Close waits for a running
// event of that peer, which may be waiting for m_mutex. A closer detaches the
// peer under the lock, and closes it outside holding a reference of its own,
// so the strategy outlives the peer's last event.
class CAudioStrategy_TCP final : public IMediaStrategy {
 public:
  static constexpr uint32_t kBlockSize = 4380;
  static constexpr size_t kMaxWaiting = 100;

  // `app` is borrowed until Stop; `peer` is owned from here on (closed and
  // freed with `deleter` by Stop, RemoveLink, OnClose or the destructor).
  CAudioStrategy_TCP(const LinkKey* key, IStrategyApp* app, Larkspan::INetPeer* peer,
                     PeerDeleter deleter = &DelNetPeer);

  // INetPeerSink
  void OnRecvFrom(const char* data, int length, const char* host, uint16_t port) override {}
  void OnRecv(const char* data, int length) override;
  void OnSent(int bytes) override;
  void OnClose(int value) override;
  void OnConnect(bool ok) override {}

  // IMediaStrategy
  // Makes this strategy the peer's sink and lets its events flow. False when
  // the peer does not resume ("Resume failure." on standard output) or memory
  // is exhausted; the caller then stops and releases the strategy.
  bool Init() override;
  void Stop() override;
  void PushPacket(CPacket* packet) override;
  void GetStat(int32_t* capacity, int32_t* bufferedBytes) override;
  bool AddLink(const LinkKey* link, Larkspan::INetPeer* peer) override { return false; }
  void RemoveLink() override;
  uint16_t GetLinkCount() override;

  // CRefCount
  void DeleteThis() override { delete this; }

 private:
  ~CAudioStrategy_TCP();

  // Builds the next block from the waiting chunks and packets.
  void Fill() ZX_REQUIRES(m_mutex);
  void TrySend() ZX_REQUIRES(m_mutex);
  void DropWaiting() ZX_REQUIRES(m_mutex);
  // Takes the peer away for closing outside the lock.
  Larkspan::INetPeer* DetachPeer() ZX_REQUIRES(m_mutex);
  void ClosePeer(Larkspan::INetPeer* peer) ZX_EXCLUDES(m_mutex);
  void DeliverRecord(const uint8_t* record, uint32_t length) ZX_REQUIRES(m_mutex);
  // The connection is over: the session hears of it and the peer is closed.
  void EndLink() ZX_EXCLUDES(m_mutex);

  // Fixed for the strategy's life.
  const LinkKey m_key;
  const PeerDeleter m_deleter;

  Mutex m_mutex;
  IStrategyApp* m_pApp ZX_GUARDED_BY(m_mutex);             // borrowed; null after Stop
  Larkspan::INetPeer* m_pPeer ZX_GUARDED_BY(m_mutex);      // owned; null once detached
  std::unique_ptr<CTcpPackSplitter> m_pSplitter ZX_GUARDED_BY(m_mutex);
  PacketList m_listPackets ZX_GUARDED_BY(m_mutex);         // counted, oldest first
  ChunkList m_listChunks ZX_GUARDED_BY(m_mutex);           // cut, not yet in a block
  std::unique_ptr<ByteBuffer> m_pPending ZX_GUARDED_BY(m_mutex);  // not yet accepted
  // A longer record than an audio packet can be ends the link.
  CStreamRecordReader m_reader ZX_GUARDED_BY(m_mutex){StreamRecord::kPeerMaxLength,
                                                      CStreamRecordReader::Oversize::kRefuse};
};
