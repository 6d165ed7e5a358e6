/*
 * Keeps a map from source identifier to the strategy that serves it and routes links, peers and
 * packets through that map. PrepareLink must create the entry before AcceptLink can hand it a peer
 * or SendPacket can find it. An entry ends when a newer link replaces it, when ReleaseLink finds
 * no connections left, or in StopAll. Received packets and link losses travel the other way, from
 * the strategy to the holder.
 */
#include "transport/CVideoSession.h"

#include <new>

#include "buffer/CPacket.h"
#include "frame/ZemrixStats.h"
#include "transport/CMSStrategy.h"
#include "transport/ISessionOwner.h"

IMediaStrategy* CreateMSStrategy(const LinkKey* key, IStrategyApp* app) {
  return new (std::nothrow) CMSStrategy(key, app);
}

CVideoSession::CVideoSession(ISessionOwner* holder, VideoStrategyFactory factory)
    : m_pHolder(holder), m_pfnCreateStrategy(factory) {}

CVideoSession::~CVideoSession() { StopAll(); }

void CVideoSession::StopStrategy(Entry& entry) {
  RefPtr<IMediaStrategy> strategy;
  // The entry is emptied before Stop runs, so stopping it a second time does nothing.
  strategy.Swap(entry.pStrategy);
  if (strategy) strategy->Stop();
}

void CVideoSession::PrepareLink(uint32_t idLow, uint32_t idHigh, uint32_t linkNumber) {
  const uint64_t id = SourceKey(idLow, idHigh);
  auto it = m_strategies.find(id);
  if (it != m_strategies.end()) {
    // While link 7 is served, 5 and 7 return here and 8 replaces it.
    if (it->second.dwLinkNumber >= linkNumber) return;  // this link or a newer one is served
    StopStrategy(it->second);
    m_strategies.erase(it);
  }
  const LinkKey key{idLow, idHigh, linkNumber};
  RefPtr<IMediaStrategy> strategy = RefPtr<IMediaStrategy>::Adopt(m_pfnCreateStrategy(&key, this));
  // An older strategy has already been stopped and erased by now, so a failed creation leaves the
  // source unserved.
  if (!strategy) return;
  strategy->Init();
  m_strategies.emplace(id, Entry{linkNumber, std::move(strategy)});
}

void CVideoSession::AcceptLink(const LinkKey* key, Larkspan::INetPeer* peer, bool* taken) {
  *taken = false;
  if (peer == nullptr) return;
  auto it = m_strategies.find(SourceKey(key->dwMmidLow, key->dwMmidHigh));
  // The number must match exactly: a peer for an older or a not yet prepared link stays with the
  // caller, as *taken is still false.
  if (it == m_strategies.end() || it->second.dwLinkNumber != key->dwLinkNumber || !it->second.pStrategy) return;
  *taken = it->second.pStrategy->AddLink(key, peer);
}

void CVideoSession::SendPacket(CPacket* packet) {
  auto it = m_strategies.find(packet->GetSourceId());
  if (it != m_strategies.end() && it->second.pStrategy) it->second.pStrategy->PushPacket(packet);
}

void CVideoSession::ReleaseLink(const LinkKey* key, bool* released) {
  *released = false;
  auto it = m_strategies.find(SourceKey(key->dwMmidLow, key->dwMmidHigh));
  if (it == m_strategies.end() || it->second.dwLinkNumber != key->dwLinkNumber || !it->second.pStrategy) return;
  if (it->second.pStrategy->GetLinkCount() != 0) return;  // lives on over its other connections
  StopStrategy(it->second);
  m_strategies.erase(it);
}

void CVideoSession::StopAll() {
  // Strategies are stopped before the holder is cleared, so none can still be reporting when the
  // pointer goes.
  for (auto& entry : m_strategies) StopStrategy(entry.second);
  m_strategies.clear();
  m_pHolder.store(nullptr);
}

void CVideoSession::OnTimer() {
  for (auto& entry : m_strategies)
    if (entry.second.pStrategy) entry.second.pStrategy->OnTimer();
}

void CVideoSession::OnPacket(CPacket* packet) {
  // Loaded once, so the pointer tested is the one called even if StopAll clears the member in
  // between.
  if (ISessionOwner* holder = m_pHolder.load()) holder->OnSessionPacket(packet);
}

void CVideoSession::OnLinkClosed(const LinkKey* key) {
  if (ISessionOwner* holder = m_pHolder.load()) holder->OnSessionLinkClosed(1, key);
}

int64_t CVideoSession::ServedLinkNumber(uint32_t idLow, uint32_t idHigh) const {
  auto it = m_strategies.find(SourceKey(idLow, idHigh));
  // The wider type keeps -1 apart from every link number, including 4294967295.
  return it == m_strategies.end() ? -1 : int64_t{it->second.dwLinkNumber};
}

uint32_t CVideoSession::CollectLinkStats(ZemrixLinkStats* links, uint32_t capacity) const {
  uint32_t count = 0;
  for (const auto& [source, entry] : m_strategies) {
    // Checked before writing, so a capacity of 0 never touches `links`.
    if (count == capacity) break;
    if (!entry.pStrategy) continue;
    ZemrixLinkStats& link = links[count++];
    // Zeroed first, so a strategy without counters reports zeros and not what the caller's array
    // held.
    link = ZemrixLinkStats{};
    link.nMediaType = 1;
    link.dwSourceLow = static_cast<uint32_t>(source);
    // Undoes SourceKey: low 2 and high 1 are stored as 0x100000002 and split into 2 and 1 again.
    link.dwSourceHigh = static_cast<uint32_t>(source >> 32);
    link.dwLinkNumber = entry.dwLinkNumber;
    link.dwConnections = entry.pStrategy->GetLinkCount();
    entry.pStrategy->GetStat(&link.nCapacity, &link.nBufferedBytes);
    // Other strategies (tests' doubles) keep no counters.
    if (auto* video = dynamic_cast<CMSStrategy*>(entry.pStrategy.Get())) {
      const CMSStrategy::Counters counters = video->GetCounters();
      link.qwPacketsSent = counters.nPacketsSent;
      link.qwBytesSent = counters.nBytesSent;
      link.dwThinned[0] = static_cast<uint32_t>(counters.nFramesTrimmed);
      link.dwThinned[1] = static_cast<uint32_t>(counters.nFramesStubbed);
      link.dwThinned[2] = static_cast<uint32_t>(counters.nFramesDropped);
      link.dwStubsSent = static_cast<uint32_t>(counters.nStubsSent);
    }
  }
  return count;
}

uint16_t CVideoSession::LinkCount(uint32_t idLow, uint32_t idHigh) const {
  auto it = m_strategies.find(SourceKey(idLow, idHigh));
  return it == m_strategies.end() || !it->second.pStrategy ? 0 : it->second.pStrategy->GetLinkCount();
}
