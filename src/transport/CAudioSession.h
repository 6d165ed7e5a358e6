#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "frame/RefPtr.h"
#include "larkspan/NetPeer.h"
#include "transport/CAudioStrategy_TCP.h"
#include "transport/IMediaStrategy.h"
#include "transport/IStrategyApp.h"
#include "transport/LinkKey.h"

class CPacket;
class ISessionOwner;
struct ZemrixLinkStats;

// The audio half of an endpoint's sessions: 16 link slots, each linked slot a
// stream strategy over one peer; audio packets go to the linked slots in
// turn. Not locked: the endpoint's task thread calls everything but the
// strategies' reports, and OnLinkClosed only writes one slot's state.
class CAudioSession : public IStrategyApp {
 public:
  static constexpr int kSlotCount = 16;

  // `owner` is borrowed for the session's life.
  explicit CAudioSession(ISessionOwner* owner);
  virtual ~CAudioSession();
  CAudioSession(const CAudioSession&) = delete;
  CAudioSession& operator=(const CAudioSession&) = delete;

  // Mode 1 keeps link slots and needs no port: true, `port` untouched.
  bool Start(int mode, uint16_t* port);
  void StopAll();
  // The endpoint starts setting up an audio link on `slot`.
  void ReserveSlot(uint32_t slot, uint32_t linkNumber);
  // An established connection; *taken tells whether the session owns the peer now.
  void AcceptLink(const LinkKey* key, Larkspan::INetPeer* peer, bool* taken);
  // After a link of this session closed; *released is always set false.
  void ReleaseLink(const LinkKey* key, bool* released);
  // The caller keeps its reference.
  void SendPacket(CPacket* packet);

  // Fills up to `capacity` entries, one per slot holding a strategy; the count filled.
  uint32_t CollectLinkStats(ZemrixLinkStats* links, uint32_t capacity) const;

  // IStrategyApp, from the strategies on peer-network threads.
  void OnPacket(CPacket* packet) override;
  void OnLinkClosed(const LinkKey* key) override;

  // How the strategies free their peers after closing them (tests give
  // their own peers); before the first AcceptLink.
  void SetPeerDeleter(PeerDeleter deleter) { m_peerDeleter = deleter; }

 private:
  struct AudioSlot {
    uint32_t dwLinkNumber = 0;  // 0: free
    // 1 linked, 0 not. A link's close writes it from a peer-network thread
    // while the task thread reads it.
    std::atomic<uint32_t> dwState{0};
    RefPtr<IMediaStrategy> pStrategy;
  };

  // Stops the slot's strategy, if any, and drops the slot's reference.
  static void ReleaseStrategy(AudioSlot& slot);

  ISessionOwner* const m_pOwner;  // borrowed
  int32_t m_nCursor = 0;
  int32_t m_nMode = -1;
  std::array<AudioSlot, kSlotCount> m_vecSlots;
  PeerDeleter m_peerDeleter = &DelNetPeer;
};
