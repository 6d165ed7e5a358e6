#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "frame/RefPtr.h"
#include "transport/CSingleTrans.h"
#include "transport/LinkWakeThread.h"
#include "transport/IMediaStrategy.h"
#include "transport/IStrategyApp.h"
#include "transport/VideoLinkController.h"

class CMSStrategy;

// How a video link's connections reach their peers, and how it is woken
// when its frames wait on time alone; tests hand in their own.
struct VideoPeerHooks {
  CSingleTrans::PeerDeleter deletePeer = &DelNetPeer;
  CSingleTrans::DeliveryProbe probe = &GetNetPeerDelivery;
  // Asks for CMSStrategy::OnWake after `delayMs`; empty: the links' shared wake thread.
  std::function<void(CMSStrategy& strategy, uint32_t delayMs)> wake;
};

// Sends one video stream over any number of parallel stream connections to
// one peer. The decisions are the controller's (VideoLinkController); this
// shell owns the connections, keeps the lock and carries the controller's
// actions out.
//
// Every event is fed to the controller under m_mutex. Its writes and closes
// are carried out after unlocking, in order, by one thread at a time: the
// first that finds nobody applying applies everyone's actions, then reads
// the connections' delivery figures (a system call each) unlocked too. The
// session hears of a lost connection under m_mutex, as it always has.
class CMSStrategy final : public IMediaStrategy {
 public:
  // Millisecond tick count, wrapping at 2^32.
  using TickSource = std::function<uint32_t()>;
  using Counters = VideoLinkController::Counters;

  using PeerHooks = VideoPeerHooks;

  // `app` is borrowed until Stop. The system tick count and the library's peers.
  CMSStrategy(const LinkKey* key, IStrategyApp* app);
  // The same with the clock the link reads (null: the system tick count).
  CMSStrategy(const LinkKey* key, IStrategyApp* app, TickSource tickSource, PeerHooks hooks = PeerHooks());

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

  // From connection `id`: its peer took `bytes`.
  void OnTransSent(uint32_t id, int bytes);
  // From connection `id`: its peer closed.
  void RemoveTrans(uint32_t id);
  // The wake the strategy asked for is due.
  void OnWake(uintptr_t);

  Counters GetCounters() const;

 private:
  using TransMap = std::map<uint32_t, RefPtr<CSingleTrans>>;

  ~CMSStrategy();

  // Applies what is pending unless another thread is at it; entered and left
  // with m_mutex held by `lock`.
  void Apply(std::unique_lock<std::mutex>& lock);
  // Reads every connection's figures unlocked and hands them to the controller.
  void PollDeliveries(std::unique_lock<std::mutex>& lock);
  // Carries out one batch unlocked; what it learns comes back as events.
  void Carry(std::deque<LinkAction>& batch, std::unique_lock<std::mutex>& lock);
  // Asks for a wake, unlocked, when the controller wants one sooner than asked.
  void ArmWake(std::unique_lock<std::mutex>& lock);
  uint32_t Now() const { return m_tickSource(); }

  const LinkKey m_key;
  const TickSource m_tickSource;
  const PeerHooks m_hooks;
  // The keep-alive, with the link's source identifier: a peer drops a packet
  // without one. Null when it could not be made.
  const RefPtr<CPacket> m_keepAlive;
  std::unique_ptr<LinkWakeHolder> m_sharedWake;  // when the hooks name no wake of their own

  mutable std::mutex m_mutex;
  std::condition_variable m_applied;
  // Borrowed; null after Stop.
  IStrategyApp* m_pApp;
  VideoLinkController m_controller;
  TransMap m_trans;  // each holds one reference
  uint32_t m_dwNextId = 1;
  std::deque<LinkAction> m_pending;
  bool m_bApplying = false;
  bool m_bPoll = false;  // fresh figures wanted before the next decisions
  bool m_bWakeArmed = false;
  uint32_t m_dwWakeDueMs = 0;
};
