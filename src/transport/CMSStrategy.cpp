#include "transport/CMSStrategy.h"

#include <new>

#include "platform/DebugOutput.h"
#include "platform/Invariant.h"
#include "platform/SystemInfo.h"
#include "transport/CPacket.h"
#include "transport/ControlPacket.h"
#include "transport/VideoSendRules.h"

using VideoSendRules::GopAction;

CMSStrategy::CMSStrategy(const LinkKey* key, IStrategyApp* app) : CMSStrategy(key, app, nullptr) {}

CMSStrategy::CMSStrategy(const LinkKey* key, IStrategyApp* app, TickSource tickSource,
                         CSingleTrans::PeerDeleter deletePeer)
    : m_pApp(app),
      m_key(key ? *key : LinkKey()),
      m_tickSource(tickSource ? std::move(tickSource) : TickSource(zemrix::TickCount)),
      m_deletePeer(deletePeer) {}

// Every connection holds a reference on the strategy, so none is left here.
CMSStrategy::~CMSStrategy() = default;

void CMSStrategy::OnRecv(const char* data, int length) {
  if (!data || length < static_cast<int>(CPacketView::kHeaderSize)) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // Checked and copied before the lock is taken.
  if (!IsValidPacket(bytes, static_cast<uint32_t>(length))) return;
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  if (!packet || !packet->ParseFrom(bytes, static_cast<uint32_t>(length))) return;
  MutexLock lock(m_mutex);
  if (m_pApp) m_pApp->OnPacket(packet.Get());
}

bool CMSStrategy::Init() {
  MutexLock lock(m_mutex);
  if (m_mapGop.count(0) != 0) return true;
  return FileGopArea(0) != nullptr;
}

void CMSStrategy::Stop() {
  TransList detached;
  {
    MutexLock lock(m_mutex);
    m_pApp = nullptr;
    detached.swap(m_vecTrans);
    m_counters.nConnections = 0;
  }
  CloseDetached(detached);
}

void CMSStrategy::PushPacket(CPacket* packet) {
  if (!packet) return;
  TransList detached;
  {
    MutexLock lock(m_mutex);
    const uint32_t gopSeq = packet->GetFrameSeq() - packet->GetSubSeqInGop();
    CGopArea* const area = FindGopArea(gopSeq);
    if (area && area->AddPacket(packet)) SendBufLen += packet->GetLength();
    SendNext(detached);
    FlowCtrl();
    ZX_DCHECK(BytesAddUp());
  }
  CloseDetached(detached);
}

void CMSStrategy::GetStat(int32_t* capacity, int32_t* bufferedBytes) {
  MutexLock lock(m_mutex);
  const int64_t sum = EstimateSum();
  if (capacity) *capacity = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
  if (bufferedBytes) *bufferedBytes = static_cast<int32_t>(SendBufLen);
}

bool CMSStrategy::AddLink(const LinkKey* link, Larkspan::INetPeer* peer) {
  if (!link || !peer) return false;
  MutexLock lock(m_mutex);
  // A stopped strategy would never close the peer.
  if (!m_pApp || link->dwLinkNumber < m_key.dwLinkNumber) return false;
  RefPtr<CSingleTrans> trans = MakeRef<CSingleTrans>(this, m_tickSource, m_deletePeer);
  if (!trans) return false;
  try {
    m_vecTrans.push_back(trans);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_counters.nConnections = static_cast<uint32_t>(m_vecTrans.size());
  // Listed before its events can start, so an early close finds it.
  trans->Attach(peer);
  return true;
}

void CMSStrategy::RemoveLink() {
  TransList detached;
  {
    MutexLock lock(m_mutex);
    if (m_vecTrans.empty()) return;
    detached.push_back(std::move(m_vecTrans.back()));
    m_vecTrans.pop_back();
    m_counters.nConnections = static_cast<uint32_t>(m_vecTrans.size());
  }
  CloseDetached(detached);
}

uint16_t CMSStrategy::GetLinkCount() {
  MutexLock lock(m_mutex);
  return static_cast<uint16_t>(m_vecTrans.size());
}

void CMSStrategy::OnTimer() {
  TransList detached;
  {
    MutexLock lock(m_mutex);
    if (SendBufLen != 0) return;
    for (size_t i = 0; i < m_vecTrans.size();) {
      CSingleTrans* const trans = m_vecTrans[i].Get();
      if (trans->IsIdle()) {
        trans->SetIdle(false);
        Deliver(trans, ControlPacket(), false, detached);
      }
      // A refused write took it out of the list: the next one moved up.
      if (i < m_vecTrans.size() && m_vecTrans[i].Get() == trans) ++i;
    }
  }
  CloseDetached(detached);
}

void CMSStrategy::OnTransSent(CSingleTrans* trans) {
  TransList detached;
  {
    MutexLock lock(m_mutex);
    // A detached connection belongs to whoever is closing it.
    if (!m_pApp || !Holds(trans)) return;
    uint32_t written = 0;
    switch (trans->SendChunk(&written)) {
      case CSingleTrans::SendResult::kWritten:
        m_counters.nBytesSent += written;
        break;
      case CSingleTrans::SendResult::kNothing:
        trans->SetIdle(true);
        SendNext(detached);
        break;
      case CSingleTrans::SendResult::kRefused:
        Detach(trans, detached);
        break;
    }
    ZX_DCHECK(BytesAddUp());
  }
  CloseDetached(detached);
}

void CMSStrategy::RemoveTrans(CSingleTrans* trans) {
  TransList detached;
  {
    MutexLock lock(m_mutex);
    if (!m_pApp || !Holds(trans)) return;
    Detach(trans, detached);
  }
  CloseDetached(detached);
}

CMSStrategy::Counters CMSStrategy::GetCounters() const {
  MutexLock lock(m_mutex);
  return m_counters;
}

CGopArea* CMSStrategy::FindGopArea(uint32_t gopSeq) {
  const auto it = m_mapGop.find(gopSeq);
  const bool empty = m_mapGop.empty();
  switch (VideoSendRules::ChooseGopArea(gopSeq, it != m_mapGop.end(), empty,
                                        empty ? 0 : m_mapGop.begin()->first)) {
    case GopAction::kUse:
      return it->second.get();
    case GopAction::kRefuse:
      return nullptr;
    case GopAction::kRestart:
      // The frame numbering started over: everything buffered is stale.
      m_mapGop.clear();
      SendBufLen = 0;
      break;
    case GopAction::kCreate:
      PruneGopAreas();
      break;
  }
  return FileGopArea(gopSeq);
}

CGopArea* CMSStrategy::FileGopArea(uint32_t gopSeq) {
  std::unique_ptr<CGopArea> area(new (std::nothrow) CGopArea);
  if (!area) return nullptr;
  CGopArea* const filed = area.get();
  try {
    m_mapGop.emplace(gopSeq, std::move(area));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return filed;
}

void CMSStrategy::PruneGopAreas() {
  if (m_mapGop.empty()) return;
  size_t count = VideoSendRules::GopAreasToPrune(m_mapGop.size(), m_mapGop.begin()->second->IsEmpty());
  for (; count > 0; --count) {
    SendBufLen -= static_cast<uint32_t>(m_mapGop.begin()->second->GetTotalBytes());
    m_mapGop.erase(m_mapGop.begin());
  }
}

void CMSStrategy::SendNext(TransList& detached) {
  // The lambda runs within this call, with m_mutex held.
  const TransList* const list = &m_vecTrans;
  const long index =
      VideoSendRules::PickIdle(&m_nCurTrans, list->size(), [list](size_t i) { return (*list)[i]->IsIdle(); });
  if (index < 0) return;
  bool stub = false;
  RefPtr<CPacket> packet = PopNextPacket(&stub);
  if (!packet) return;
  CSingleTrans* const trans = m_vecTrans[static_cast<size_t>(index)].Get();
  trans->SetIdle(false);
  Deliver(trans, packet.Get(), stub, detached);
}

RefPtr<CPacket> CMSStrategy::PopNextPacket(bool* stub) {
  for (auto& entry : m_mapGop) {
    if (entry.second->IsEmpty()) continue;
    RefPtr<CPacket> packet = entry.second->PopPacket(stub);
    if (packet) SendBufLen -= packet->GetLength();
    return packet;
  }
  return nullptr;
}

void CMSStrategy::Deliver(CSingleTrans* trans, const CPacket* packet, bool stub, TransList& detached) {
  uint32_t written = 0;
  switch (trans->Send(packet, &written)) {
    case CSingleTrans::SendResult::kWritten:
      ++m_counters.nPacketsSent;
      m_counters.nBytesSent += written;
      if (stub) ++m_counters.nStubsSent;
      break;
    case CSingleTrans::SendResult::kNothing:
      // No memory to queue it: the packet is dropped, like a thinned one.
      trans->SetIdle(true);
      break;
    case CSingleTrans::SendResult::kRefused:
      // A record with a hole would corrupt the stream: end the connection.
      Detach(trans, detached);
      break;
  }
}

void CMSStrategy::FlowCtrl() {
  const uint32_t netCapacity = VideoSendRules::NetCapacity(EstimateSum());
  const VideoSendRules::FlowCtrlChoice choice = VideoSendRules::ChooseFlowCtrl(SendBufLen, netCapacity);
  if (!choice.bReduce) return;
  zemrix::DebugPrintf("(this=%p)CMSStrategy::FlowCtrl(SendBufLen=%d, NetCapacity=%d, FlowCtrlSize=%d)",
                      static_cast<void*>(this), static_cast<int>(SendBufLen), static_cast<int>(netCapacity),
                      static_cast<int>(choice.dwFlowCtrlSize));
  int64_t left = choice.dwFlowCtrlSize;
  for (const int level : VideoSendRules::kReduceLevels) {
    for (auto& entry : m_mapGop) {
      uint32_t frames = 0;
      const uint32_t freed = entry.second->Reduce(level, static_cast<uint32_t>(left), &frames);
      SendBufLen -= freed;
      left -= freed;
      CountThinned(level, frames);
      if (left <= 0) return;
    }
  }
}

void CMSStrategy::CountThinned(int level, uint32_t frames) {
  switch (level) {
    case CGopArea::REDUCE_TRIM_INDEPENDENT:
      m_counters.nFramesTrimmed += frames;
      break;
    case CGopArea::REDUCE_STUB_INDEPENDENT:
      m_counters.nFramesStubbed += frames;
      break;
    case CGopArea::REDUCE_DROP_REFERENCE:
      m_counters.nFramesDropped += frames;
      break;
    default:
      break;
  }
}

bool CMSStrategy::Holds(const CSingleTrans* trans) const {
  for (const auto& held : m_vecTrans)
    if (held.Get() == trans) return true;
  return false;
}

void CMSStrategy::Detach(CSingleTrans* trans, TransList& detached) {
  for (auto it = m_vecTrans.begin(); it != m_vecTrans.end(); ++it) {
    if (it->Get() != trans) continue;
    detached.push_back(std::move(*it));
    m_vecTrans.erase(it);
    m_counters.nConnections = static_cast<uint32_t>(m_vecTrans.size());
    if (m_pApp) m_pApp->OnLinkClosed(&m_key);
    return;
  }
}

int64_t CMSStrategy::EstimateSum() const {
  int64_t sum = 0;
  for (const auto& trans : m_vecTrans) sum += trans->GetBandwidth();
  return sum;
}

bool CMSStrategy::BytesAddUp() const {
  uint32_t sum = 0;
  for (const auto& entry : m_mapGop) sum += static_cast<uint32_t>(entry.second->GetTotalBytes());
  return sum == SendBufLen;
}

void CMSStrategy::CloseDetached(TransList& detached) {
  for (const auto& trans : detached) trans->Close();
  // The last connection's reference may be the strategy's last one.
  detached.clear();
}
