#pragma once
#include <cstdint>

#include "buffer/CStatBandwidth.h"
#include "buffer/CStreamRecordReader.h"
#include "buffer/CSubBuffer.h"
#include "frame/CRefCount.h"
#include "frame/RefPtr.h"
#include "larkspan/NetPeer.h"

class CMSStrategy;
class CPacket;

// One stream connection of the video strategy: owns one linked peer, writes
// the packets it is given as stream records one chunk at a time (at most one
// chunk in the peer's hands), measures what the connection carries and hands
// received records to the strategy.
//
// No lock of its own. The idle flag, the peer and the sub-buffer's reading
// side are touched by the strategy under its lock, or by whoever detached the
// transport from the strategy (then by nobody else). OnRecv and the
// estimator's samples run on the peer's event thread.
class CSingleTrans final : public Larkspan::INetPeerSink, public CRefCount {
 public:
  // Frees a peer after its Close; the library's DelNetPeer unless a test
  // hands its own peers in.
  using PeerDeleter = void (*)(Larkspan::INetPeer*);

  enum class SendResult {
    kNothing,  // no peer, or no chunk left (or no memory to queue the packet)
    kWritten,  // one chunk went to the peer
    kRefused,  // the peer refused the chunk: the record has a hole, end the connection
  };

  // Holds a reference on `owner` for its whole life. `tickSource` feeds the
  // bandwidth estimate (null: the system tick count).
  CSingleTrans(CMSStrategy* owner, CStatBandwidth::TickSource tickSource,
               PeerDeleter deletePeer = &DelNetPeer);

  void DeleteThis() override { delete this; }

  // Closes any current peer, takes `peer` (owned from now on), makes this
  // transport its sink and resumes it; the result of Resume.
  bool Attach(Larkspan::INetPeer* peer);
  // Closes and frees the peer, if one is held. No event reaches this
  // transport afterwards.
  void Close();

  bool IsIdle() const { return m_bIdle; }
  // Idle time is kept out of the bandwidth estimate.
  void SetIdle(bool idle);
  // Queues a copy of the packet's stream record, then writes its first chunk.
  // *written (when given) receives the bytes of a written chunk.
  SendResult Send(const CPacket* packet, uint32_t* written = nullptr);
  // Writes the next queued chunk. Without a peer the chunks stay queued.
  SendResult SendChunk(uint32_t* written = nullptr);
  // The estimate in bytes per second, truncated toward zero.
  int32_t GetBandwidth() const;

  // INetPeerSink
  int AddRef() override { return CRefCount::AddRef(); }
  int Release() override { return CRefCount::Release(); }
  void OnRecvFrom(const char* data, int length, const char* host, uint16_t port) override {}
  void OnRecv(const char* data, int length) override;
  void OnSent(int bytes) override;
  void OnClose(int value) override;
  void OnConnect(bool ok) override {}

 private:
  ~CSingleTrans();

  // Owned; null before Attach and after Close.
  Larkspan::INetPeer* m_pPeer = nullptr;
  // Counted, for the transport's whole life.
  const RefPtr<CMSStrategy> m_pOwner;
  bool m_bIdle = true;
  CSubBuffer m_subBuffer;
  CStatBandwidth m_bandwidth;
  // Touched on the peer's event thread only.
  CStreamRecordReader m_reader;
  const PeerDeleter m_deletePeer;
};
