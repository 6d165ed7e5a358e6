#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "camera/IStreamRecver.h"
#include "client/IConnectorSink.h"
#include "client/IEPApp.h"
#include "client/LinkRecord.h"
#include "client/LinkTimings.h"
#include "client/RelinkBackoff.h"
#include "frame/CCallBackInterface.h"
#include "frame/IErrorSink.h"
#include "frame/RefPtr.h"
#include "frame/ZemrixStats.h"
#include "transport/CVideoSession.h"

class CAsyncThread;
class CAsyncThreadPool;
class CCam;
class CCamMgr;
class CHTTPConnector;
class CSessionHolder;
class CZemrix;
class ILinkConnectors;

// What an endpoint is built from. The library's: the process's camera
// manager, endpoint pool, HTTP link connectors and video strategy.
struct ClientEndDeps {
  CCamMgr* pCamMgr = nullptr;             // null: no camera can be opened
  CAsyncThreadPool* pPool = nullptr;      // the endpoint takes its thread here
  ILinkConnectors* pConnectors = nullptr;
  VideoStrategyFactory pfnVideoStrategies = &CreateMSStrategy;
  LinkTimings timings;
  std::function<uint32_t()> tick;  // millisecond tick count; null: the system's

  static ClientEndDeps Library();
};

// The controller behind one facade: opens the camera and subscribes to it,
// registers, numbers the camera's packets and hands them to the sessions,
// sets up links and hands each established connection to its session.
// A link the host asked for that loses its connection is reported once
// (ERR_LINK_LOST) and made again, with back-off, until the teardown. A
// periodic tick on the task thread fails attempts that outlast their
// deadlines, makes the lost links again when their wait is over and sends
// the keep-alive.
//
// Threading: every field is touched on the endpoint's task thread only; the
// entry points called from host, camera and peer-network threads only queue
// tasks. The exceptions: OpenCamera and ControlCamera run on the host's
// thread (the camera is set once, before any task uses it, and emptied by
// the teardown that follows Close), and OnPacket reads the first-packet flag
// on the camera's thread.
//
// Table: DeleteThis, AddRef, Release; then the tables of IEPApp,
// IConnectorSink and IStreamRecver.
class CClientEnd final : public CCallBackInterface, public IEPApp, public IConnectorSink, public IStreamRecver {
 public:
  static constexpr uint32_t kFirstSequence = 1001;
  static constexpr int kMaxLinkFailures = 3;

  // Holds a reference to `owner` until the teardown; takes the least-loaded
  // thread of the pool (none when the pool is empty: then every queuing
  // operation is refused with ERR_TASK_REFUSED).
  // `errors` is where the owner takes reports, borrowed while the owner is held.
  CClientEnd(CZemrix* owner, IErrorSink* errors, const ClientEndDeps& deps);

  void DeleteThis() override { delete this; }

  // Host threads. Run at once.
  int OpenCamera(const char* deviceType, const char* address, int port, const char* user, const char* password,
                 int channel);
  int ControlCamera(int command, int stop);
  // Host threads. Queue a task: 0, or ERR_TASK_REFUSED (-6 when the
  // registration cannot be recorded).
  int Register(const char* room, uint32_t idLow, uint32_t idHigh, const char* serverAddress, int serverPort);
  int StartStreaming();
  void StopStreaming();
  void RestartCamera();
  // 0, ERR_NO_MEMORY or ERR_TASK_REFUSED.
  int CreateLink(int mediaType, uint32_t peerLow, uint32_t peerHigh, uint32_t linkNumber);
  // Queues the teardown: unsubscribe, release the camera, close the
  // connectors, stop the sessions, release the owner.
  void Teardown();
  // Host threads (queued): the timings of the links asked for after it,
  // and of every tick from the next on. Tests shorten them.
  void SetLinkTimings(const LinkTimings& timings);
  // Host threads: the endpoint's figures, read on its task thread (at once
  // when called there). 0, or ERR_TASK_REFUSED when the thread does not
  // answer within a second.
  int CollectStats(ZemrixStats* stats);

  // IEPApp, from the sessions on peer-network threads.
  void OnVideoPacket(CPacket* packet) override;
  void OnAudioPacket(CPacket* packet) override;
  void OnLinkClosed(int mediaType, uint32_t idLow, uint32_t idHigh, const LinkKey* key) override;

  // IConnectorSink, from a connector on a peer-network thread.
  void OnConnectResult(CHTTPConnector* connector, bool established) override;

  // IStreamRecver, from the camera with its lock held. Until the first key
  // frame's first packet since streaming started, packets are refused with
  // their nonzero frame type or packet position.
  int OnPacket(CPacket* packet) override;
  void OnStreamError(int ignored, int code) override;

  // The room number of a room text: the decimal value before the first
  // at-sign; 0 without one.
  static int32_t RoomNumber(const char* roomText);

  // The endpoint's task thread (borrowed from the pool), or null.
  CAsyncThread* TaskThread() const { return m_pThread; }

  // The tick's work at the endpoint's clock: deadlines, lost links whose
  // wait is over, keep-alive. On the task thread only (tests call it there).
  void Tick();

  // For tests, on the task thread only.
  int LinkFailureCount() const { return m_nLinkFailures; }
  size_t ConnectorCount() const { return m_connectors.size(); }
  int CameraState() const { return m_nCameraState; }
  bool IsRegistered() const { return m_bRegistered; }
  int32_t RoomNumberValue() const { return m_nRoomNumber; }
  CSessionHolder* Holder() const { return m_pHolder.get(); }
  uint64_t PeerPacketCount() const { return m_qwPeerPackets; }

 private:
  struct Registration;
  struct ClosedLink;
  enum CameraSubscription { CAMERA_IDLE = 0, CAMERA_SUBSCRIBING = 1, CAMERA_SUBSCRIBED = 2 };
  // One link the host asked for, for as long as the endpoint keeps it.
  struct HostLink {
    LinkRecord request;          // as sent: room and own identifier filled
    uint32_t dwState;            // ZEMRIX_LINK_*
    uint32_t dwRelinks = 0;      // made again after a loss
    RelinkBackoff backoff;       // armed while re-linking and no attempt is at work
    bool bAttempting = false;    // one of its connectors is at work
  };
  struct Attempt {
    RefPtr<CHTTPConnector> connector;  // counted
    uint32_t dwLink;                   // key of its HostLink
  };

  ~CClientEnd();

  bool Queue(void (CClientEnd::*task)(uintptr_t), uintptr_t argument);
  template <class T>
  bool QueueCounted(void (CClientEnd::*task)(uintptr_t), T* counted);
  // Reports to the host while registered.
  void ReportError(int code);
  // Reports to the host whether registered or not.
  void PostToOwner(int code);
  // A warning line naming host link `id`, the server and why an attempt failed.
  void TraceFailedAttempt(uint32_t id, const char* cause);
  // Creates, starts and keeps a connector for host link `id`: 0,
  // ERR_NO_MEMORY or ERR_LINK_START.
  int StartAttempt(uint32_t id);
  // Takes `connector`'s attempt out of the set; false when it is not there.
  bool TakeAttempt(CHTTPConnector* connector, Attempt* attempt);
  // A connector of host link `id` failed, or its link was taken by no session.
  void AttemptFailed(uint32_t id);
  // The session keeps a place for the link.
  void PrepareSession(const LinkRecord& link);
  // A link with a newer number for the same source (or slot) ends the older ones.
  void ForgetSuperseded(const LinkRecord& link);
  HostLink* FindLink(uint32_t id);
  // A link that was up with the key of a lost connection; null when none.
  HostLink* FindUpLink(int mediaType, const LinkKey& key);
  bool IsRelinking(int mediaType, const LinkKey& key) const;
  void Relink(uint32_t id);
  void ArmRelink(HostLink& link);
  uint32_t Now() const { return m_tick(); }
  void ScheduleTick();
  // Entries and health for the statistics: those links[] names, then the
  // host's links that no session lists right now.
  void FillLinkHealth(ZemrixStats* stats) const;
  ZemrixLinkHealth HealthOf(const ZemrixLinkStats& entry) const;
  void ReleaseResources();

  // Tasks.
  void HandleRegister(uintptr_t registration);
  void HandleStartStreaming(uintptr_t);
  void HandleStopStreaming(uintptr_t);
  void HandleRestartCamera(uintptr_t);
  void DeliverPacket(uintptr_t packet);
  void DropPeerPacket(uintptr_t packet);
  void HandleReport(uintptr_t code);
  void HandleCreateLink(uintptr_t link);
  void HandleLinkUp(uintptr_t connector);
  void HandleLinkFailed(uintptr_t connector);
  void HandleLinkClosed(uintptr_t closedLink);
  void HandleTeardown(uintptr_t);
  void HandleTick(uintptr_t);
  void HandleSetTimings(uintptr_t timings);
  void HandleCollectStats(uintptr_t request);
  void FillStats(ZemrixStats* stats) const;

  int32_t m_nRoomNumber = 0;
  uint32_t m_dwIdLow = 0;
  uint32_t m_dwIdHigh = 0;
  uint32_t m_dwVideoSeq = kFirstSequence;
  uint32_t m_dwOtherSeq = kFirstSequence;  // every packet that is not video
  HostAddress m_server;

  // Passed by argument.
  CAsyncThreadPool* const m_pPool;    // borrowed, process-wide
  CAsyncThread* const m_pThread;      // borrowed from the pool until destruction
  CCamMgr* const m_pCamMgr;           // borrowed, process-wide
  ILinkConnectors* const m_pConnectors;  // borrowed, process-wide
  const VideoStrategyFactory m_pfnVideoStrategies;
  const std::function<uint32_t()> m_tick;
  RefPtr<CZemrix> m_pOwner;           // counted until the teardown
  IErrorSink* const m_pErrors;        // the owner's, borrowed while it is held

  // Allocated by this.
  std::unique_ptr<CSessionHolder> m_pHolder;
  // Connectors still setting up a link, by connector.
  std::map<CHTTPConnector*, Attempt> m_connectors;
  // The links the host asked for, by the order they were asked.
  std::map<uint32_t, HostLink> m_links;
  uint32_t m_dwNextLink = 1;
  LinkTimings m_timings;
  uint32_t m_dwLastKeepAliveMs = 0;
  std::minstd_rand m_random;  // spreads the back-off

  int m_nCameraState = CAMERA_IDLE;
  bool m_bRegistered = false;
  // Set on the camera's thread at the first key frame; cleared by every
  // start of streaming.
  std::atomic<bool> m_bFirstPacketSeen{false};
  int m_nLinkFailures = 0;  // consecutive, across all links
  uint64_t m_qwPeerPackets = 0;  // received from peers and discarded
  RefPtr<CCam> m_pCamera;  // counted; set by OpenCamera
  // Camera frames handed to the sessions, by frame type (key, reference,
  // non-reference), for the host's statistics.
  uint64_t m_qwFrames[3] = {};
  uint64_t m_qwFrameBytes[3] = {};
};
