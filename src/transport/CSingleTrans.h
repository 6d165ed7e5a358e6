#pragma once
#include <cstdint>

#include "buffer/CStreamRecordReader.h"
#include "frame/CRefCount.h"
#include "frame/RefPtr.h"
#include "larkspan/NetPeer.h"

class CMSStrategy;
class CPacket;

// One stream connection of a video link: the sink of one linked peer, which
// it owns. It hands the record slices its strategy gives it to the peer as
// runs of the packet's own bytes, not copied, and passes the peer's events
// up, tagged with its number; the decisions are the strategy's.
//
// No lock of its own: the peer is touched only by the one thread that
// applies the strategy's actions at a time; OnRecv runs on the peer's event
// thread.
class CSingleTrans final : public Larkspan::INetPeerSink, public CRefCount {
 public:
  // Frees a peer after its Close; the library's DelNetPeer unless a test
  // hands its own peers in.
  using PeerDeleter = void (*)(Larkspan::INetPeer*);
  // A peer's delivery figures; GetNetPeerDelivery unless a test measures.
  using DeliveryProbe = bool (*)(Larkspan::INetPeer*, Larkspan::NetPeerDelivery*);

  // `owner` is borrowed: it closes this transport before it goes, and no
  // event comes after Close.
  CSingleTrans(CMSStrategy* owner, uint32_t id, PeerDeleter deletePeer, DeliveryProbe probe);

  void DeleteThis() override { delete this; }

  uint32_t Id() const { return m_dwId; }
  // Takes `peer` (owned from now on) and makes this transport its sink;
  // events start with Resume.
  void Adopt(Larkspan::INetPeer* peer);
  bool Resume();
  // Closes and frees the peer, if one is held. No event reaches this
  // transport afterwards.
  void Close();
  // Writes bytes [offset, offset + length) of the packet's stream record;
  // false when there is no peer or it refused them. The peer holds a
  // reference to the packet until it has written them.
  bool Write(const RefPtr<CPacket>& packet, uint32_t offset, uint32_t length);
  // The peer's figures; false without a probe or a connected peer.
  bool QueryDelivery(Larkspan::NetPeerDelivery* delivery);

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

  CMSStrategy* const m_pOwner;  // borrowed, outlives every event
  const uint32_t m_dwId;
  const PeerDeleter m_deletePeer;
  const DeliveryProbe m_probe;
  Larkspan::INetPeer* m_pPeer = nullptr;  // owned; null before Adopt and after Close
  // The peer's event thread only. What the peer sends is discarded: a
  // longer record is skipped unread.
  CStreamRecordReader m_reader{StreamRecord::kPeerMaxLength, CStreamRecordReader::Oversize::kSkip};
};
