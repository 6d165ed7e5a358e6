#pragma once
#include <atomic>
#include <cstdint>
#include <map>

#include "frame/RefPtr.h"
#include "larkspan/NetPeer.h"
#include "transport/IMediaStrategy.h"
#include "transport/IStrategyApp.h"
#include "transport/LinkKey.h"

class CPacket;
struct ZemrixLinkStats;
class ISessionOwner;

// Makes the strategy that serves one video link: count 1 for the caller, or
// null. `app` is borrowed by the strategy until its Stop.
using VideoStrategyFactory = IMediaStrategy* (*)(const LinkKey* key, IStrategyApp* app);

// The strategy the library uses: CMSStrategy.
IMediaStrategy* CreateMSStrategy(const LinkKey* key, IStrategyApp* app);

// The video half of the endpoint's sessions: one strategy per source
// identifier, serving the newest link number prepared for it; routes camera
// packets to the strategy of the identifier they carry. Only the endpoint's
// task thread calls it, except the strategies' reports (OnPacket,
// OnLinkClosed), which only read the holder pointer.
class CVideoSession final : public IStrategyApp {
 public:
  // `holder` is borrowed until StopAll.
  explicit CVideoSession(ISessionOwner* holder, VideoStrategyFactory factory = &CreateMSStrategy);
  ~CVideoSession();
  CVideoSession(const CVideoSession&) = delete;
  CVideoSession& operator=(const CVideoSession&) = delete;

  bool Init() { return true; }
  // A video link with `linkNumber` is being set up for source `idLow/idHigh`.
  void PrepareLink(uint32_t idLow, uint32_t idHigh, uint32_t linkNumber);
  // *taken: the strategy of the link owns `peer` now.
  void AcceptLink(const LinkKey* key, Larkspan::INetPeer* peer, bool* taken);
  // The caller keeps its reference.
  void SendPacket(CPacket* packet);
  // A connection of the link `key` ended; *released is always false.
  void ReleaseLink(const LinkKey* key, bool* released);
  void StopAll();
  // Every strategy's keep-alive.
  void OnTimer();

  // IStrategyApp, on peer-network threads.
  void OnPacket(CPacket* packet) override;
  void OnLinkClosed(const LinkKey* key) override;

  // Fills up to `capacity` entries, one per served link; the count filled.
  uint32_t CollectLinkStats(ZemrixLinkStats* links, uint32_t capacity) const;

  // For tests: the link number served for a source, or -1 without one.
  int64_t ServedLinkNumber(uint32_t idLow, uint32_t idHigh) const;
  // For tests: the connections of a source's strategy.
  uint16_t LinkCount(uint32_t idLow, uint32_t idHigh) const;

 private:
  struct Entry {
    uint32_t dwLinkNumber;
    RefPtr<IMediaStrategy> pStrategy;  // counted; null only when creation failed
  };

  static uint64_t SourceKey(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }
  static void StopStrategy(Entry& entry);

  // Read on peer-network threads: a stopped strategy reports nothing more, so
  // emptying it after every Stop is enough; atomic so that is plain.
  std::atomic<ISessionOwner*> m_pHolder;  // borrowed
  std::map<uint64_t, Entry> m_strategies;  // endpoint thread only
  const VideoStrategyFactory m_pfnCreateStrategy;
};
