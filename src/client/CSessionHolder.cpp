/*
 * Builds, feeds and tears down one audio and one video session, and checks for a missing session
 * before each use, so calls made before Start or after a partly failed Start do nothing. Outgoing
 * packets are routed by their media kind, links by media type. In the other direction the sessions
 * call back through this object, which passes packets on to the endpoint and adds its own
 * identifier pair to link closures.
 */
#include "client/CSessionHolder.h"

#include <new>

#include "buffer/CPacket.h"
#include "client/IEPApp.h"
#include "frame/ZemrixStats.h"
#include "transport/CAudioSession.h"

CSessionHolder::CSessionHolder(IEPApp* app, uint32_t idLow, uint32_t idHigh, VideoStrategyFactory videoStrategies)
    : m_pApp(app), m_dwIdLow(idLow), m_dwIdHigh(idHigh), m_pfnVideoStrategies(videoStrategies) {}

CSessionHolder::~CSessionHolder() {
  // Both sessions stop before either is freed; video goes first in both steps.
  StopAll();
  m_pVideo.reset();
  m_pAudio.reset();
}

bool CSessionHolder::Start(int mode) {
  m_pAudio.reset(new (std::nothrow) CAudioSession(this));
  uint16_t port = 0;
  // Video is created only after audio has started, so a failure here leaves no video session at
  // all.
  if (!m_pAudio || !m_pAudio->Start(mode, &port)) return false;
  m_pVideo.reset(new (std::nothrow) CVideoSession(this, m_pfnVideoStrategies));
  return m_pVideo && m_pVideo->Init();
}

void CSessionHolder::StopAll() {
  if (m_pVideo) m_pVideo->StopAll();
  if (m_pAudio) m_pAudio->StopAll();
}

void CSessionHolder::PrepareVideoLink(uint32_t idLow, uint32_t idHigh, uint32_t linkNumber) {
  if (m_pVideo) m_pVideo->PrepareLink(idLow, idHigh, linkNumber);
}

void CSessionHolder::ReserveAudioSlot(uint32_t slot, uint32_t linkNumber) {
  if (m_pAudio) m_pAudio->ReserveSlot(slot, linkNumber);
}

// `*taken` is cleared first because a missing session or another media type leaves it untouched,
// and the caller must still read a definite answer.
void CSessionHolder::AcceptLink(int mediaType, const LinkKey* key, Larkspan::INetPeer* peer, bool* taken) {
  *taken = false;
  if (mediaType == 1 && m_pVideo) m_pVideo->AcceptLink(key, peer, taken);
  if (mediaType == 0 && m_pAudio) m_pAudio->AcceptLink(key, peer, taken);
}

void CSessionHolder::SendPacket(CPacket* packet) {
  switch (packet->GetMediaKind()) {
    case MEDIA_KIND_VIDEO:
      if (m_pVideo) m_pVideo->SendPacket(packet);
      break;
    case MEDIA_KIND_AUDIO:
      if (m_pAudio) m_pAudio->SendPacket(packet);
      break;
    default:
      break;  // control and other kinds go nowhere
  }
}

void CSessionHolder::ReleaseLink(int mediaType, const LinkKey* key, bool* released) {
  *released = false;
  if (mediaType == 0 && m_pAudio) m_pAudio->ReleaseLink(key, released);
  if (mediaType == 1 && m_pVideo) m_pVideo->ReleaseLink(key, released);
}

void CSessionHolder::OnTimer() {
  if (m_pVideo) m_pVideo->OnTimer();
}

void CSessionHolder::OnSessionPacket(CPacket* packet) {
  switch (packet->GetMediaKind()) {
    case MEDIA_KIND_VIDEO:
      m_pApp->OnVideoPacket(packet);
      break;
    case MEDIA_KIND_AUDIO:
      m_pApp->OnAudioPacket(packet);
      break;
    default:
      break;
  }
}

void CSessionHolder::OnSessionLinkClosed(int mediaType, const LinkKey* key) {
  m_pApp->OnLinkClosed(mediaType, m_dwIdLow, m_dwIdHigh, key);
}

// Audio writes behind the video entries: with capacity 8 and 3 video links, it gets `links + 3`
// and room for 5. The video count must never exceed `capacity`, or the unsigned remainder would
// wrap.
uint32_t CSessionHolder::CollectLinkStats(ZemrixLinkStats* links, uint32_t capacity) const {
  uint32_t count = m_pVideo ? m_pVideo->CollectLinkStats(links, capacity) : 0;
  if (m_pAudio) count += m_pAudio->CollectLinkStats(links + count, capacity - count);
  return count;
}
