#include "client/CClientEnd.h"

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "buffer/CPacket.h"
#include "camera/CCam.h"
#include "camera/CCamMgr.h"
#include "camera/CamMgrInstance.h"
#include "client/CHTTPConnector.h"
#include "client/CSessionHolder.h"
#include "client/CStatsRequest.h"
#include "client/LinkConnectors.h"
#include "client/ZemrixSystem.h"
#include "frame/CAsyncThread.h"
#include "frame/CAsyncThreadPool.h"
#include "frame/ErrorCodes.h"
#include "frame/Zemrix.h"
#include "platform/DebugOutput.h"
#include "platform/SystemInfo.h"

// What Register hands to its task.
struct CClientEnd::Registration {
  int32_t nRoomNumber;
  uint32_t dwIdLow;
  uint32_t dwIdHigh;
  HostAddress server;
};

// What OnLinkClosed hands to its task.
struct CClientEnd::ClosedLink {
  int nMediaType;
  LinkKey key;
};

ClientEndDeps ClientEndDeps::Library() {
  ClientEndDeps deps;
  deps.pCamMgr = GetCamMgr();
  deps.pPool = &EndpointPool();
  deps.pConnectors = &HttpLinkConnectors();
  deps.pfnVideoStrategies = &CreateMSStrategy;
  return deps;
}

CClientEnd::CClientEnd(CZemrix* owner, IErrorSink* errors, const ClientEndDeps& deps)
    : m_pPool(deps.pPool),
      m_pThread(deps.pPool ? deps.pPool->Acquire() : nullptr),
      m_pCamMgr(deps.pCamMgr),
      m_pConnectors(deps.pConnectors),
      m_pfnVideoStrategies(deps.pfnVideoStrategies),
      m_tick(deps.tick ? deps.tick : std::function<uint32_t()>(&zemrix::TickCount)),
      m_pOwner(owner),
      m_pErrors(errors),
      m_timings(deps.timings),
      m_random(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)) ^ zemrix::TickCount()) {}

CClientEnd::~CClientEnd() {
  ReleaseResources();  // nothing left after a teardown
  if (m_pThread) m_pPool->Return(m_pThread);
}

int32_t CClientEnd::RoomNumber(const char* roomText) {
  if (roomText == nullptr) return 0;
  const char* at = std::strchr(roomText, '@');
  if (at == nullptr) return 0;
  const std::string digits(roomText, at);
  // Wraps to 32 bits like the host's atoi; never undefined on overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(digits.c_str(), nullptr, 10)));
}

bool CClientEnd::Queue(void (CClientEnd::*task)(uintptr_t), uintptr_t argument) {
  return m_pThread != nullptr && m_pThread->Post(this, task, argument);
}

// Queues `task` with a reference to `counted` as its argument; the task
// adopts it. A refused task gives it back at once.
template <class T>
bool CClientEnd::QueueCounted(void (CClientEnd::*task)(uintptr_t), T* counted) {
  RefPtr<T> held(counted);
  if (!Queue(task, reinterpret_cast<uintptr_t>(held.Get()))) return false;
  held.Detach();
  return true;
}

void CClientEnd::ReportError(int code) {
  if (m_bRegistered) PostToOwner(code);
}

void CClientEnd::PostToOwner(int code) {
  if (m_pOwner && m_pErrors) m_pErrors->PostError(code);
}

// ---- host threads

int CClientEnd::OpenCamera(const char* deviceType, const char* address, int port, const char* user,
                           const char* password, int channel) {
  if (m_pCamera) return ERR_ALREADY_OPENED;
  if (m_pCamMgr == nullptr) return ERR_TASK_REFUSED;
  CCam* camera = nullptr;
  const int result = m_pCamMgr->OpenCamera(deviceType, address, port, user, password, channel, &camera);
  if (result == 0 && camera) m_pCamera = RefPtr<CCam>::Adopt(camera);
  else if (camera) camera->Release();  // a failure hands out nothing; keep it that way
  return result;
}

int CClientEnd::ControlCamera(int command, int stop) {
  return m_pCamera ? m_pCamera->Control(command, stop) : ERR_NO_CAMERA;
}

int CClientEnd::Register(const char* room, uint32_t idLow, uint32_t idHigh, const char* serverAddress,
                         int serverPort) {
  if (m_pThread == nullptr) return ERR_TASK_REFUSED;
  std::unique_ptr<Registration> registration(new (std::nothrow) Registration{});
  if (!registration) return ERR_NO_MEMORY;
  registration->nRoomNumber = RoomNumber(room);
  registration->dwIdLow = idLow;
  registration->dwIdHigh = idHigh;
  if (serverAddress) std::strncpy(registration->server.szHost, serverAddress, sizeof registration->server.szHost - 1);
  registration->server.wPort = static_cast<uint16_t>(serverPort);
  if (!Queue(&CClientEnd::HandleRegister, reinterpret_cast<uintptr_t>(registration.get()))) return ERR_TASK_REFUSED;
  registration.release();  // the task's now
  return 0;
}

int CClientEnd::StartStreaming() { return Queue(&CClientEnd::HandleStartStreaming, 0) ? 0 : ERR_TASK_REFUSED; }

void CClientEnd::StopStreaming() { Queue(&CClientEnd::HandleStopStreaming, 0); }

void CClientEnd::RestartCamera() { Queue(&CClientEnd::HandleRestartCamera, 0); }

int CClientEnd::CreateLink(int mediaType, uint32_t peerLow, uint32_t peerHigh, uint32_t linkNumber) {
  std::unique_ptr<LinkRecord> link(new (std::nothrow) LinkRecord{});
  if (!link) return ERR_NO_MEMORY;
  link->nMediaType = mediaType;
  link->dwSrcLow = peerLow;
  link->dwSrcHigh = peerHigh;
  link->dwLinkNumber = linkNumber;
  // The room number and own identifier are the task's to fill: Register's
  // task may not have run yet.
  if (!Queue(&CClientEnd::HandleCreateLink, reinterpret_cast<uintptr_t>(link.get()))) return ERR_TASK_REFUSED;
  link.release();
  return 0;
}

void CClientEnd::SetLinkTimings(const LinkTimings& timings) {
  std::unique_ptr<LinkTimings> copy(new (std::nothrow) LinkTimings(timings));
  if (copy && Queue(&CClientEnd::HandleSetTimings, reinterpret_cast<uintptr_t>(copy.get()))) copy.release();
}

void CClientEnd::Teardown() {
  if (Queue(&CClientEnd::HandleTeardown, 0)) return;
  // Without a thread no task ever ran and none will: nothing else touches
  // the state, so the teardown runs here. (A stopped thread still drains
  // its queue; its endpoint then keeps what it holds.)
  if (m_pThread == nullptr) HandleTeardown(0);
}

// ---- camera, session and connector threads: queue only

int CClientEnd::OnPacket(CPacket* packet) {
  if (!m_bFirstPacketSeen.load(std::memory_order_acquire)) {
    if (packet->GetFrameType() != 0) return packet->GetFrameType();
    if (packet->GetPacketSeq() != 0) return packet->GetPacketSeq();
    m_bFirstPacketSeen.store(true, std::memory_order_release);
  }
  return QueueCounted(&CClientEnd::DeliverPacket, packet) ? 0 : ERR_TASK_REFUSED;
}

void CClientEnd::OnStreamError(int, int code) {
  Queue(&CClientEnd::HandleReport, static_cast<uintptr_t>(static_cast<intptr_t>(code)));
}

void CClientEnd::OnVideoPacket(CPacket* packet) { QueueCounted(&CClientEnd::DropPeerPacket, packet); }

void CClientEnd::OnAudioPacket(CPacket* packet) { QueueCounted(&CClientEnd::DropPeerPacket, packet); }

void CClientEnd::OnLinkClosed(int mediaType, uint32_t, uint32_t, const LinkKey* key) {
  std::unique_ptr<ClosedLink> closed(new (std::nothrow) ClosedLink{mediaType, *key});
  if (!closed) {
    // Whether to report depends on the registration, which is the task
    // thread's to read.
    Queue(&CClientEnd::HandleReport, static_cast<uintptr_t>(static_cast<intptr_t>(ERR_NO_MEMORY)));
    return;
  }
  if (Queue(&CClientEnd::HandleLinkClosed, reinterpret_cast<uintptr_t>(closed.get()))) closed.release();
}

void CClientEnd::OnConnectResult(CHTTPConnector* connector, bool established) {
  // The task holds the connector: a stale report can then never match a new
  // connector that happens to reuse its address.
  QueueCounted(established ? &CClientEnd::HandleLinkUp : &CClientEnd::HandleLinkFailed, connector);
}

// ---- tasks

void CClientEnd::HandleRegister(uintptr_t argument) {
  std::unique_ptr<Registration> registration(reinterpret_cast<Registration*>(argument));
  if (m_bRegistered) return;
  m_nRoomNumber = registration->nRoomNumber;
  m_dwIdLow = registration->dwIdLow;
  m_dwIdHigh = registration->dwIdHigh;
  m_server = registration->server;
  m_pHolder.reset(new (std::nothrow) CSessionHolder(this, m_dwIdLow, m_dwIdHigh, m_pfnVideoStrategies));
  if (!m_pHolder || !m_pHolder->Start(1)) PostToOwner(ERR_NO_MEMORY);
  m_bRegistered = true;
  m_dwLastKeepAliveMs = Now();
  ScheduleTick();
}

void CClientEnd::HandleSetTimings(uintptr_t argument) {
  std::unique_ptr<LinkTimings> timings(reinterpret_cast<LinkTimings*>(argument));
  m_timings = *timings;
}

void CClientEnd::ScheduleTick() {
  // A refused tick leaves the endpoint without deadlines: only a stopping
  // thread refuses, and it runs nothing more anyway.
  if (m_bRegistered) m_pThread->PostDelayed(this, &CClientEnd::HandleTick, 0, m_timings.dwTickMs);
}

void CClientEnd::HandleTick(uintptr_t) {
  if (!m_bRegistered) return;
  Tick();
  ScheduleTick();
}

void CClientEnd::Tick() {
  const uint32_t now = Now();
  // A late connector reports its failure as a task of its own.
  for (auto& entry : m_connectors) m_pConnectors->CheckDeadline(entry.first, now, m_timings);
  for (auto& entry : m_links) {
    HostLink& link = entry.second;
    if (link.dwState != ZEMRIX_LINK_RELINKING || link.bAttempting || !link.backoff.Due(now)) continue;
    link.backoff.Disarm();
    Relink(entry.first);
  }
  if (now - m_dwLastKeepAliveMs >= m_timings.dwKeepAliveMs) {
    m_dwLastKeepAliveMs = now;
    if (m_pHolder) m_pHolder->OnTimer();
  }
}

void CClientEnd::HandleStartStreaming(uintptr_t) {
  if (m_nCameraState != CAMERA_IDLE || !m_pCamera) return;
  m_nCameraState = CAMERA_SUBSCRIBING;
  // Frames resume wherever the camera is: a link must not get P frames
  // before the key frame they depend on.
  m_bFirstPacketSeen.store(false, std::memory_order_release);
  const int result = m_pCamera->AddReceiver(this);
  if (result == 0) {
    m_nCameraState = CAMERA_SUBSCRIBED;
    return;
  }
  m_nCameraState = CAMERA_IDLE;
  ReportError(result);
}

void CClientEnd::HandleStopStreaming(uintptr_t) {
  if (m_nCameraState != CAMERA_SUBSCRIBED) return;
  m_pCamera->RemoveReceiver(this);
  m_nCameraState = CAMERA_IDLE;
}

void CClientEnd::HandleRestartCamera(uintptr_t) {
  if (m_pCamera) m_pCamera->Restart();
}

void CClientEnd::DeliverPacket(uintptr_t argument) {
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(reinterpret_cast<CPacket*>(argument));
  packet->SetSourceId(m_dwIdLow, m_dwIdHigh);
  uint32_t& counter = packet->GetMediaKind() == MEDIA_KIND_VIDEO ? m_dwVideoSeq : m_dwOtherSeq;
  if (counter < kFirstSequence) counter = kFirstSequence;
  packet->SetSequenceNumber(static_cast<uint16_t>(counter));  // wraps from 65535 to 0
  ++counter;
  if (packet->GetMediaKind() == MEDIA_KIND_VIDEO) {
    const uint8_t type = packet->GetBitType() < 3 ? packet->GetBitType() : 2;
    ++m_qwFrames[type];
    m_qwFrameBytes[type] += packet->GetPayloadLen();
  }
  if (m_pHolder) m_pHolder->SendPacket(packet.Get());
}

void CClientEnd::DropPeerPacket(uintptr_t argument) {
  RefPtr<CPacket>::Adopt(reinterpret_cast<CPacket*>(argument));  // media from peers is discarded
  ++m_qwPeerPackets;
}

void CClientEnd::HandleReport(uintptr_t code) { ReportError(static_cast<int>(static_cast<intptr_t>(code))); }

void CClientEnd::HandleCreateLink(uintptr_t argument) {
  std::unique_ptr<LinkRecord> link(reinterpret_cast<LinkRecord*>(argument));
  zemrix::DebugOutput("CClientEnd::HandleCreateLink()\n");
  if (!m_pHolder) return;
  link->nRoomNumber = m_nRoomNumber;
  link->dwSelfLow = m_dwIdLow;
  link->dwSelfHigh = m_dwIdHigh;
  PrepareSession(*link);
  ForgetSuperseded(*link);
  const uint32_t id = m_dwNextLink++;
  m_links.emplace(id, HostLink{*link, ZEMRIX_LINK_CONNECTING, 0,
                               RelinkBackoff(m_timings.dwRelinkFirstMs, m_timings.dwRelinkMaxMs)});
  const int result = StartAttempt(id);
  if (result == 0) return;
  m_links.at(id).dwState = ZEMRIX_LINK_FAILED;
  ReportError(result);
}

void CClientEnd::PrepareSession(const LinkRecord& link) {
  if (!m_pHolder) return;
  if (link.nMediaType == LINK_MEDIA_VIDEO)
    m_pHolder->PrepareVideoLink(link.dwSrcLow, link.dwSrcHigh, link.dwLinkNumber);
  else
    m_pHolder->ReserveAudioSlot(link.dwSrcLow, link.dwLinkNumber);
}

void CClientEnd::ForgetSuperseded(const LinkRecord& link) {
  for (auto it = m_links.begin(); it != m_links.end();) {
    const LinkRecord& old = it->second.request;
    const bool sameSource = old.nMediaType == link.nMediaType && old.dwSrcLow == link.dwSrcLow &&
                            (link.nMediaType != LINK_MEDIA_VIDEO || old.dwSrcHigh == link.dwSrcHigh);
    if (sameSource && old.dwLinkNumber < link.dwLinkNumber)
      it = m_links.erase(it);  // its connector, if any, reports to no link
    else
      ++it;
  }
}

int CClientEnd::StartAttempt(uint32_t id) {
  HostLink& link = m_links.at(id);
  RefPtr<CHTTPConnector> connector = RefPtr<CHTTPConnector>::Adopt(m_pConnectors->Create());
  if (!connector) return ERR_NO_MEMORY;
  const HostAddress local{};
  m_pConnectors->Init(connector.Get(), this, &link.request, &local, &m_server);  // a failed Init fails Start
  if (!m_pConnectors->Start(connector.Get())) {
    m_pConnectors->Close(connector.Get());
    return ERR_LINK_START;
  }
  CHTTPConnector* const key = connector.Get();
  m_connectors.emplace(key, Attempt{std::move(connector), id});
  link.bAttempting = true;
  return 0;
}

bool CClientEnd::TakeAttempt(CHTTPConnector* connector, Attempt* attempt) {
  auto it = m_connectors.find(connector);
  if (it == m_connectors.end()) return false;
  *attempt = std::move(it->second);
  m_connectors.erase(it);
  return true;
}

CClientEnd::HostLink* CClientEnd::FindLink(uint32_t id) {
  auto it = m_links.find(id);
  return it == m_links.end() ? nullptr : &it->second;
}

static bool HasKey(const LinkRecord& link, int mediaType, const LinkKey& key) {
  return link.nMediaType == mediaType && link.dwSrcLow == key.dwMmidLow && link.dwLinkNumber == key.dwLinkNumber &&
         (mediaType != LINK_MEDIA_VIDEO || link.dwSrcHigh == key.dwMmidHigh);
}

CClientEnd::HostLink* CClientEnd::FindUpLink(int mediaType, const LinkKey& key) {
  for (auto& entry : m_links)
    if (entry.second.dwState == ZEMRIX_LINK_UP && HasKey(entry.second.request, mediaType, key)) return &entry.second;
  return nullptr;
}

bool CClientEnd::IsRelinking(int mediaType, const LinkKey& key) const {
  for (const auto& entry : m_links)
    if (entry.second.dwState == ZEMRIX_LINK_RELINKING && HasKey(entry.second.request, mediaType, key)) return true;
  return false;
}

void CClientEnd::ArmRelink(HostLink& link) {
  std::uniform_real_distribution<double> spread(-1.0, 1.0);
  link.backoff.Arm(Now(), spread(m_random));
}

void CClientEnd::Relink(uint32_t id) {
  HostLink& link = m_links.at(id);
  PrepareSession(link.request);
  if (StartAttempt(id) != 0) ArmRelink(link);  // tried again after the next wait
}

void CClientEnd::HandleLinkUp(uintptr_t argument) {
  const RefPtr<CHTTPConnector> reported = RefPtr<CHTTPConnector>::Adopt(reinterpret_cast<CHTTPConnector*>(argument));
  Attempt attempt;
  if (!TakeAttempt(reported.Get(), &attempt)) return;  // already handled, or torn down
  const RefPtr<CHTTPConnector>& connector = attempt.connector;
  LinkRecord link;
  m_pConnectors->GetLinkRecord(connector.Get(), &link);
  Larkspan::INetPeer* const peer = m_pConnectors->TakePeer(connector.Get());
  const LinkKey key{link.dwSrcLow, link.dwSrcHigh, link.dwLinkNumber};
  bool taken = false;
  if (peer && m_pHolder) m_pHolder->AcceptLink(link.nMediaType, &key, peer, &taken);
  if (peer && !taken) {
    peer->Close();
    m_pConnectors->DeletePeer(peer);
  }
  m_pConnectors->Close(connector.Get());
  if (!taken) {
    // Up but of use to nobody: as good as no link.
    TraceFailedAttempt(attempt.dwLink, "no session took the connection");
    AttemptFailed(attempt.dwLink);
    return;
  }
  m_nLinkFailures = 0;
  HostLink* const host = FindLink(attempt.dwLink);
  if (!host) return;
  host->bAttempting = false;
  if (host->dwState == ZEMRIX_LINK_RELINKING) ++host->dwRelinks;
  host->dwState = ZEMRIX_LINK_UP;
  host->backoff.Reset();
}

void CClientEnd::HandleLinkFailed(uintptr_t argument) {
  const RefPtr<CHTTPConnector> reported = RefPtr<CHTTPConnector>::Adopt(reinterpret_cast<CHTTPConnector*>(argument));
  Attempt attempt;
  if (!TakeAttempt(reported.Get(), &attempt)) return;
  const char* const cause = m_pConnectors->FailureCause(attempt.connector.Get());
  m_pConnectors->Close(attempt.connector.Get());
  TraceFailedAttempt(attempt.dwLink, cause ? cause : "failed");
  AttemptFailed(attempt.dwLink);
}

void CClientEnd::TraceFailedAttempt(uint32_t id, const char* cause) {
  const HostLink* const link = FindLink(id);
  if (!link) return;
  zemrix::LogPrintf(zemrix::LogLevel::kWarn, "link %u (media type %d) to %s:%u not made: %s",
                    static_cast<unsigned>(link->request.dwLinkNumber), static_cast<int>(link->request.nMediaType),
                    m_server.szHost, static_cast<unsigned>(m_server.wPort), cause);
}

void CClientEnd::AttemptFailed(uint32_t id) {
  if (!m_bRegistered) return;
  HostLink* const link = FindLink(id);
  if (link) link->bAttempting = false;
  if (link && link->dwState == ZEMRIX_LINK_RELINKING) {
    ArmRelink(*link);  // a lost link is made again for as long as it is kept
    return;
  }
  if (++m_nLinkFailures >= kMaxLinkFailures) {
    if (link) link->dwState = ZEMRIX_LINK_FAILED;
    ReportError(ERR_LINK_RETRIES);
    return;
  }
  if (!link) return;  // superseded: the host no longer asks for it
  // A retry whose connector does not start is reported like a first attempt
  // that does not: otherwise the link would vanish without a word.
  const int result = StartAttempt(id);
  if (result == 0) return;
  link->dwState = ZEMRIX_LINK_FAILED;
  ReportError(result);
}

void CClientEnd::HandleLinkClosed(uintptr_t argument) {
  std::unique_ptr<ClosedLink> closed(reinterpret_cast<ClosedLink*>(argument));
  bool released = false;
  if (m_pHolder) m_pHolder->ReleaseLink(closed->nMediaType, &closed->key, &released);
  if (!m_bRegistered) return;
  HostLink* const link = FindUpLink(closed->nMediaType, closed->key);
  if (!link) return;
  // Several connections of one link lost together are one loss to the host.
  if (!IsRelinking(closed->nMediaType, closed->key)) ReportError(ERR_LINK_LOST);
  link->dwState = ZEMRIX_LINK_RELINKING;
  PrepareSession(link->request);  // listed, and buffering, while it is made again
  ArmRelink(*link);
}

void CClientEnd::HandleTeardown(uintptr_t) {
  if (m_pThread) m_pThread->CancelDelayed(this);  // the tick's; this task holds its own reference
  ReleaseResources();
  m_bRegistered = false;
  RefPtr<CZemrix> owner;
  owner.Swap(m_pOwner);  // may be the facade's last reference: released last
}

// Unsubscribes and lets go of the camera, the connectors and the sessions.
// Done whether registered or not: a receiver left subscribed would be called
// after its endpoint is gone.
void CClientEnd::ReleaseResources() {
  if (m_nCameraState == CAMERA_SUBSCRIBED) m_pCamera->RemoveReceiver(this);
  m_nCameraState = CAMERA_IDLE;
  m_pCamera.Reset();
  std::map<CHTTPConnector*, Attempt> connectors;
  connectors.swap(m_connectors);
  for (auto& entry : connectors) m_pConnectors->Close(entry.first);
  connectors.clear();
  m_links.clear();
  if (m_pHolder) m_pHolder->StopAll();
  m_pHolder.reset();
}

int CClientEnd::CollectStats(ZemrixStats* stats) {
  if (m_pThread && m_pThread->IsCurrent()) {
    FillStats(stats);
    return 0;
  }
  RefPtr<CStatsRequest> request = MakeRef<CStatsRequest>();
  if (!request) return ERR_NO_MEMORY;
  if (!QueueCounted(&CClientEnd::HandleCollectStats, request.Get())) return ERR_TASK_REFUSED;
  if (!request->Wait(std::chrono::seconds(1))) return ERR_TASK_REFUSED;
  *stats = request->Record();
  return 0;
}

void CClientEnd::HandleCollectStats(uintptr_t argument) {
  RefPtr<CStatsRequest> request = RefPtr<CStatsRequest>::Adopt(reinterpret_cast<CStatsRequest*>(argument));
  FillStats(&request->Record());
  request->Done();
}

namespace {
constexpr bool CameraStateMatches(uint32_t camera, uint32_t host) { return camera == host; }
}  // namespace

static_assert(CameraStateMatches(CAMERA_STATE_STOPPED, ZEMRIX_CAMERA_STOPPED) &&
                  CameraStateMatches(CAMERA_STATE_PLAYING, ZEMRIX_CAMERA_PLAYING) &&
                  CameraStateMatches(CAMERA_STATE_STALLED, ZEMRIX_CAMERA_STALLED) &&
                  CameraStateMatches(CAMERA_STATE_RECONNECTING, ZEMRIX_CAMERA_RECONNECTING),
              "camera states as hosts read them");

void CClientEnd::FillStats(ZemrixStats* stats) const {
  stats->bCameraOpen = m_pCamera ? 1 : 0;
  stats->bSubscribed = m_nCameraState == CAMERA_SUBSCRIBED ? 1 : 0;
  for (int type = 0; type < 3; ++type) {
    stats->qwFrames[type] = m_qwFrames[type];
    stats->qwFrameBytes[type] = m_qwFrameBytes[type];
  }
  stats->dwLinkCount = m_pHolder ? m_pHolder->CollectLinkStats(stats->links, ZEMRIX_STATS_MAX_LINKS) : 0;
  FillLinkHealth(stats);
  if (m_pCamera) {
    const CameraHealth camera = m_pCamera->Health();
    stats->dwCameraState = camera.state;
    stats->dwCameraRetryMs = camera.retryMs;
    stats->dwCameraRecoveries = camera.recoveries;
  }
}

void CClientEnd::FillLinkHealth(ZemrixStats* stats) const {
  for (uint32_t i = 0; i < stats->dwLinkCount; ++i) stats->linkHealth[i] = HealthOf(stats->links[i]);
  for (const auto& entry : m_links) {
    if (stats->dwLinkCount == ZEMRIX_STATS_MAX_LINKS) return;
    const LinkRecord& request = entry.second.request;
    const LinkKey key{request.dwSrcLow, request.dwSrcHigh, request.dwLinkNumber};
    bool listed = false;
    for (uint32_t i = 0; i < stats->dwLinkCount && !listed; ++i) {
      const ZemrixLinkStats& link = stats->links[i];
      listed = HasKey(request, link.nMediaType, LinkKey{link.dwSourceLow, link.dwSourceHigh, link.dwLinkNumber});
    }
    if (listed) continue;
    ZemrixLinkStats& link = stats->links[stats->dwLinkCount];
    link = ZemrixLinkStats{};
    link.nMediaType = request.nMediaType;
    link.dwSourceLow = key.dwMmidLow;
    link.dwSourceHigh = request.nMediaType == LINK_MEDIA_VIDEO ? key.dwMmidHigh : 0;
    link.dwLinkNumber = key.dwLinkNumber;
    stats->linkHealth[stats->dwLinkCount++] = HealthOf(link);
  }
}

// Over the host's links of one entry: re-linking if any is, else up if any
// is, else connecting if any is, else failed.
ZemrixLinkHealth CClientEnd::HealthOf(const ZemrixLinkStats& entry) const {
  static const uint32_t kRank[] = {2, 3, 0, 1};  // by ZEMRIX_LINK_*: higher wins
  ZemrixLinkHealth health{};
  health.dwState = ZEMRIX_LINK_FAILED;
  bool any = false;
  const uint32_t now = Now();
  const LinkKey key{entry.dwSourceLow, entry.dwSourceHigh, entry.dwLinkNumber};
  for (const auto& item : m_links) {
    const HostLink& link = item.second;
    if (!HasKey(link.request, entry.nMediaType, key)) continue;
    if (!any || kRank[link.dwState] > kRank[health.dwState]) health.dwState = link.dwState;
    any = true;
    health.dwRelinks += link.dwRelinks;
    const uint32_t retry = link.backoff.RemainingMs(now);
    if (link.backoff.IsArmed() && (health.dwRetryMs == 0 || retry < health.dwRetryMs)) health.dwRetryMs = retry;
  }
  // A link no request names (none is kept for it) is up as far as it goes.
  if (!any) health.dwState = entry.dwConnections > 0 ? ZEMRIX_LINK_UP : ZEMRIX_LINK_FAILED;
  return health;
}
