#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "buffer/CGopArea.h"
#include "buffer/CStatBandwidth.h"
#include "frame/RefPtr.h"
#include "platform/ThreadAnnotations.h"
#include "transport/CSingleTrans.h"
#include "transport/IMediaStrategy.h"
#include "transport/IStrategyApp.h"

// Sends one video stream over any number of parallel stream connections to
// one peer: buffers it by GOP, hands each idle connection the oldest packet
// waiting, and thins the buffered GOPs when they outgrow what the
// connections carry. Every operation holds m_mutex for its whole run,
// including its calls into the session; connections are detached under it
// and closed after it is given up, since a peer's Close waits for that
// peer's running event, which may be waiting for m_mutex.
class CMSStrategy final : public IMediaStrategy {
 public:
  using TickSource = CStatBandwidth::TickSource;

  // What the strategy has done, for the host's link statistics.
  struct Counters {
    uint64_t nPacketsSent = 0;    // packets handed to a connection (control packets too)
    uint64_t nBytesSent = 0;      // stream bytes the peers accepted, record headers included
    uint64_t nFramesTrimmed = 0;  // level 4: independent frames that lost their droppable tail
    uint64_t nFramesStubbed = 0;  // level 3: independent frames replaced by a stub
    uint64_t nFramesDropped = 0;  // level 2: reference frames dropped
    uint64_t nStubsSent = 0;      // stubs handed to a connection
    uint32_t nConnections = 0;    // connections up now
  };

  // `app` is borrowed until Stop. Connections measure with the system tick
  // count and free their peers with DelNetPeer.
  CMSStrategy(const LinkKey* key, IStrategyApp* app);
  // The same with the clock each connection's estimate reads (null: the
  // system tick count) and what frees a closed peer.
  CMSStrategy(const LinkKey* key, IStrategyApp* app, TickSource tickSource,
              CSingleTrans::PeerDeleter deletePeer = &DelNetPeer);

  void DeleteThis() override { delete this; }

  // INetPeerSink: OnRecv takes one complete received stream record; the
  // other events do nothing (the strategy is never a peer's sink itself).
  void OnRecvFrom(const char* data, int length, const char* host, uint16_t port) override {}
  void OnRecv(const char* data, int length) override;
  void OnSent(int bytes) override {}
  void OnClose(int value) override {}
  void OnConnect(bool ok) override {}

  bool Init() override;
  void Stop() override;
  void PushPacket(CPacket* packet) override;
  void GetStat(int32_t* capacity, int32_t* bufferedBytes) override;
  bool AddLink(const LinkKey* link, Larkspan::INetPeer* peer) override;
  void RemoveLink() override;
  uint16_t GetLinkCount() override;
  void OnTimer() override;

  // Called by a connection after its peer reported a sent block.
  void OnTransSent(CSingleTrans* trans);
  // Called by a connection whose peer closed.
  void RemoveTrans(CSingleTrans* trans);

  Counters GetCounters() const;

 private:
  using GopMap = std::map<uint32_t, std::unique_ptr<CGopArea>>;
  // Each entry holds one reference.
  using TransList = std::vector<RefPtr<CSingleTrans>>;

  ~CMSStrategy();

  CGopArea* FindGopArea(uint32_t gopSeq) ZX_REQUIRES(m_mutex);
  CGopArea* FileGopArea(uint32_t gopSeq) ZX_REQUIRES(m_mutex);
  void PruneGopAreas() ZX_REQUIRES(m_mutex);
  void SendNext(TransList& detached) ZX_REQUIRES(m_mutex);
  RefPtr<CPacket> PopNextPacket(bool* stub) ZX_REQUIRES(m_mutex);
  // Writes a packet's first chunk on a busy connection; a refusal ends it.
  void Deliver(CSingleTrans* trans, const CPacket* packet, bool stub, TransList& detached)
      ZX_REQUIRES(m_mutex);
  void FlowCtrl() ZX_REQUIRES(m_mutex);
  void CountThinned(int level, uint32_t frames) ZX_REQUIRES(m_mutex);
  bool Holds(const CSingleTrans* trans) const ZX_REQUIRES(m_mutex);
  // Takes a connection out of the list into `detached` and tells the session.
  void Detach(CSingleTrans* trans, TransList& detached) ZX_REQUIRES(m_mutex);
  int64_t EstimateSum() const ZX_REQUIRES(m_mutex);
  bool BytesAddUp() const ZX_REQUIRES(m_mutex);
  // Outside m_mutex: closes every detached connection and drops its reference.
  static void CloseDetached(TransList& detached);

  // Borrowed; null after Stop.
  IStrategyApp* m_pApp ZX_GUARDED_BY(m_mutex);
  TransList m_vecTrans ZX_GUARDED_BY(m_mutex);
  uint32_t m_nCurTrans ZX_GUARDED_BY(m_mutex) = 0;
  GopMap m_mapGop ZX_GUARDED_BY(m_mutex);
  // Bytes of all packets held in the GOP areas; compared as unsigned.
  uint32_t SendBufLen ZX_GUARDED_BY(m_mutex) = 0;
  const LinkKey m_key;
  const TickSource m_tickSource;
  const CSingleTrans::PeerDeleter m_deletePeer;
  Counters m_counters ZX_GUARDED_BY(m_mutex);
  mutable Mutex m_mutex;
};
