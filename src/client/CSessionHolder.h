#pragma once
#include <cstdint>
#include <memory>

#include "larkspan/NetPeer.h"
#include "transport/CVideoSession.h"
#include "transport/ISessionOwner.h"
#include "transport/LinkKey.h"

struct ZemrixLinkStats;

class CAudioSession;
class CPacket;
class IEPApp;

// The endpoint's two sessions: routes camera packets and established links to
// the session of their media, and the sessions' reports back to the endpoint.
// Not locked: only the endpoint's task thread calls it, except the sessions'
// reports, which only forward to the endpoint's queuing entry points.
class CSessionHolder final : public ISessionOwner {
 public:
  // `app` is borrowed for the holder's life.
  CSessionHolder(IEPApp* app, uint32_t idLow, uint32_t idHigh,
                 VideoStrategyFactory videoStrategies = &CreateMSStrategy);
  ~CSessionHolder();
  CSessionHolder(const CSessionHolder&) = delete;
  CSessionHolder& operator=(const CSessionHolder&) = delete;

  // Creates and starts both sessions; false when either cannot be made or
  // started (those made so far stay).
  bool Start(int mode);
  void StopAll();
  void PrepareVideoLink(uint32_t idLow, uint32_t idHigh, uint32_t linkNumber);
  void ReserveAudioSlot(uint32_t slot, uint32_t linkNumber);
  // Media type 1 video, 0 audio; any other is taken by no session.
  void AcceptLink(int mediaType, const LinkKey* key, Larkspan::INetPeer* peer, bool* taken);
  // By the packet's media kind; the caller keeps its reference.
  void SendPacket(CPacket* packet);
  void ReleaseLink(int mediaType, const LinkKey* key, bool* released);
  // Keep-alive over the video links' idle connections. (The audio
  // strategies' own would send a packet without a source identifier.)
  void OnTimer();

  // ISessionOwner, from the sessions on peer-network threads.
  void OnSessionPacket(CPacket* packet) override;
  void OnSessionLinkClosed(int mediaType, const LinkKey* key) override;

  // Fills up to `capacity` entries, video links first; the count filled.
  uint32_t CollectLinkStats(ZemrixLinkStats* links, uint32_t capacity) const;

  CVideoSession* VideoSession() { return m_pVideo.get(); }

 private:
  IEPApp* const m_pApp;                   // borrowed
  std::unique_ptr<CAudioSession> m_pAudio;  // allocated by this
  std::unique_ptr<CVideoSession> m_pVideo;  // allocated by this
  const uint32_t m_dwIdLow;
  const uint32_t m_dwIdHigh;
  const VideoStrategyFactory m_pfnVideoStrategies;
};
