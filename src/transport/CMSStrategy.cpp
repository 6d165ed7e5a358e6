/*
 * Turns each outside event (a packet to send, bytes taken, a lost peer, a timer) into a controller
 * call and carries out the actions that come back. An event locks m_mutex, collects its actions,
 * appends them to m_pending and calls Apply. The first thread to arrive drains the queue in
 * batches, unlocking around the peer calls, while later threads leave their actions to it. A
 * refused write returns to the controller as a closed connection and may queue more work. Once the
 * queue is empty, ArmWake requests a wake if the controller wants one.
 */
#include "transport/CMSStrategy.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "buffer/CPacket.h"
#include "platform/SystemInfo.h"
#include "transport/ControlPacket.h"

namespace {

// Empties `actions` as well, so a caller such as AddLink can pass the same list to a second
// controller call without queuing anything twice.
void Append(std::deque<LinkAction>& pending, LinkActions& actions) {
  for (LinkAction& action : actions) pending.push_back(std::move(action));
  actions.clear();
}

VideoLinkController::Delivery FromPeer(const Larkspan::NetPeerDelivery& figures) {
  VideoLinkController::Delivery delivery;
  delivery.qwAccepted = figures.qwBytesAccepted;
  delivery.qwAcked = figures.qwBytesAcked;
  delivery.qwDelivered = figures.qwBytesDelivered;
  delivery.dwMinRttUs = figures.dwMinRttUs;
  return delivery;
}

}  // namespace

CMSStrategy::CMSStrategy(const LinkKey* key, IStrategyApp* app) : CMSStrategy(key, app, nullptr) {}

// A null key gives a default LinkKey. The keep-alive is stamped from m_key, so m_key must stay
// declared ahead of m_keepAlive.
CMSStrategy::CMSStrategy(const LinkKey* key, IStrategyApp* app, TickSource tickSource, PeerHooks hooks)
    : m_key(key ? *key : LinkKey()),
      m_tickSource(tickSource ? std::move(tickSource) : TickSource(zemrix::TickCount)),
      m_hooks(std::move(hooks)),
      m_keepAlive(RefPtr<CPacket>::Adopt(StampedControlPacket(m_key.dwMmidLow, m_key.dwMmidHigh))),
      m_pApp(app) {
  // If this allocation fails the holder stays null, and ArmWake then treats its request as not
  // made.
  if (!m_hooks.wake) m_sharedWake.reset(new (std::nothrow) LinkWakeHolder());
}

// Stop closed every connection; one left by a strategy never stopped goes here.
CMSStrategy::~CMSStrategy() {
  for (auto& entry : m_trans) entry.second->Close();
}

void CMSStrategy::OnRecv(const char* data, int length) {
  // The cast keeps the comparison signed, so a negative length is rejected before it is converted
  // to uint32_t.
  if (!data || length < static_cast<int>(CPacketView::kHeaderSize)) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // Checked and copied before the lock is taken.
  if (!IsValidPacket(bytes, static_cast<uint32_t>(length))) return;
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  if (!packet || !packet->ParseFrom(bytes, static_cast<uint32_t>(length))) return;
  // Stop clears m_pApp under this mutex, so no packet reaches the session after that. The mutex is
  // not recursive: OnPacket must not call back into a method that locks it.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pApp) m_pApp->OnPacket(packet.Get());
}

bool CMSStrategy::Init() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_controller.Init();
}

void CMSStrategy::Stop() {
  // Keeps the object alive while Apply has the mutex unlocked. It is declared before the lock, so
  // the mutex is released before a last reference can delete the object that contains it.
  const RefPtr<CMSStrategy> self(this);
  std::unique_lock<std::mutex> lock(m_mutex);
  // Cleared before the closes are queued: from here on AddLink and the connections' events turn
  // back, and Carry reports no lost connection.
  m_pApp = nullptr;
  LinkActions actions;
  m_controller.CloseAll(actions);
  Append(m_pending, actions);
  Apply(lock);
  // Another thread may be carrying our closes: they are done when it is.
  m_applied.wait(lock, [this] { return !m_bApplying && m_pending.empty(); });
}

void CMSStrategy::PushPacket(CPacket* packet) {
  if (!packet) return;
  const RefPtr<CMSStrategy> self(this);
  std::unique_lock<std::mutex> lock(m_mutex);
  LinkActions actions;
  m_controller.Push(packet, Now(), actions);
  Append(m_pending, actions);
  m_bPoll = true;
  Apply(lock);
}

void CMSStrategy::GetStat(int32_t* capacity, int32_t* bufferedBytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint32_t rate = m_controller.CapacityBytesPerSecond();
  // The rate is unsigned but the result is signed: 3000000000 is reported as 2147483647, not as a
  // negative number.
  if (capacity) *capacity = rate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rate);
  if (bufferedBytes) *bufferedBytes = static_cast<int32_t>(m_controller.BufferedBytes());
}

// Once Adopt has run the result is true even if the connection is closed at once, because the
// caller must no longer touch the peer. The false returns all come before that.
bool CMSStrategy::AddLink(const LinkKey* link, Larkspan::INetPeer* peer) {
  if (!link || !peer) return false;
  const RefPtr<CMSStrategy> self(this);
  uint32_t id = 0;
  {
    // With a strategy for link 5, link 4 is refused while 5 and 6 are accepted.
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stopped strategy would never close the peer.
    if (!m_pApp || link->dwLinkNumber < m_key.dwLinkNumber) return false;
    id = m_dwNextId++;
  }
  RefPtr<CSingleTrans> trans = MakeRef<CSingleTrans>(this, id, m_hooks.deletePeer, m_hooks.probe);
  if (!trans) return false;
  // Events wait until Resume, so the connection is known before the first.
  trans->Adopt(peer);
  Larkspan::NetPeerDelivery figures{};
  // Read before Resume, so the controller starts from the counts the peer already had at the
  // hand-over.
  const bool measured = trans->QueryDelivery(&figures);
  const VideoLinkController::Delivery baseline = FromPeer(figures);

  std::unique_lock<std::mutex> lock(m_mutex);
  LinkActions actions;
  bool listed = false;
  if (m_pApp) {
    try {
      // Listed before the controller learns of it, since Carry drops actions whose connection is
      // not in m_trans.
      m_trans.emplace(id, trans);
      listed = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!listed) {
    // Stopped meanwhile, or no memory: the peer is ours now, so it is closed.
    lock.unlock();
    trans->Close();
    return true;
  }
  m_controller.AddConnection(id, measured ? &baseline : nullptr, Now(), actions);
  Append(m_pending, actions);
  // Resume starts the peer's events, and their handlers lock m_mutex, so it runs unlocked. Actions
  // those events queue line up behind the ones appended above.
  lock.unlock();
  const bool resumed = trans->Resume();
  lock.lock();
  // A peer that ended during the hand-over reports nothing more.
  if (!resumed) {
    m_controller.Closed(id, Now(), actions);
    Append(m_pending, actions);
  }
  Apply(lock);
  return true;
}

void CMSStrategy::RemoveLink() {
  const RefPtr<CMSStrategy> self(this);
  std::unique_lock<std::mutex> lock(m_mutex);
  LinkActions actions;
  m_controller.RemoveNewest(Now(), actions);
  Append(m_pending, actions);
  Apply(lock);
}

// This is the controller's count, not the size of m_trans, whose entries go only when Carry
// reaches their close.
uint16_t CMSStrategy::GetLinkCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<uint16_t>(m_controller.ConnectionCount());
}

void CMSStrategy::OnTimer() {
  if (!m_keepAlive) return;
  const RefPtr<CMSStrategy> self(this);
  std::unique_lock<std::mutex> lock(m_mutex);
  LinkActions actions;
  m_controller.KeepAlive(m_keepAlive.Get(), Now(), actions);
  Append(m_pending, actions);
  m_bPoll = true;
  Apply(lock);
}

void CMSStrategy::OnTransSent(uint32_t id, int bytes) {
  const RefPtr<CMSStrategy> self(this);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_pApp) return;
  LinkActions actions;
  m_controller.Sent(id, bytes > 0 ? static_cast<uint32_t>(bytes) : 0, Now(), actions);
  Append(m_pending, actions);
  m_bPoll = true;
  Apply(lock);
}

void CMSStrategy::OnWake(uintptr_t) {
  const RefPtr<CMSStrategy> self(this);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_pApp) return;
  // If this stayed set, the past due time would make ArmWake turn down each later request.
  m_bWakeArmed = false;  // an early or a stale wake only decides again
  m_bPoll = true;
  Apply(lock);
}

// Only informs the controller; the transport stays in m_trans until a close action for it reaches
// Carry.
void CMSStrategy::RemoveTrans(uint32_t id) {
  const RefPtr<CMSStrategy> self(this);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_pApp) return;
  LinkActions actions;
  m_controller.Closed(id, Now(), actions);
  Append(m_pending, actions);
  Apply(lock);
}

CMSStrategy::Counters CMSStrategy::GetCounters() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_controller.GetCounters();
}

void CMSStrategy::Apply(std::unique_lock<std::mutex>& lock) {
  // The applying thread leaves its loop only on finding m_pending empty under the lock, so it also
  // picks up what this caller queued.
  if (m_bApplying) return;
  m_bApplying = true;
  for (;;) {
    if (m_bPoll) PollDeliveries(lock);
    if (m_pending.empty()) break;
    std::deque<LinkAction> batch;
    // Taking the whole queue leaves m_pending free for other threads to append to while Carry is
    // unlocked.
    batch.swap(m_pending);
    Carry(batch, lock);
  }
  m_bApplying = false;
  m_applied.notify_all();
  ArmWake(lock);
}

void CMSStrategy::ArmWake(std::unique_lock<std::mutex>& lock) {
  const uint32_t delay = m_controller.WakeDelayMs();
  if (!m_pApp || delay == 0) return;
  const uint32_t due = Now() + delay;
  // The signed difference survives the tick wrap: with a wake due at 4294967290, a new due time of
  // 4 gives +10, so the earlier wake stands. The other way round gives -10 and a new request.
  if (m_bWakeArmed && static_cast<int32_t>(due - m_dwWakeDueMs) >= 0) return;
  m_bWakeArmed = true;
  // Recorded before unlocking, so another thread arriving here does not ask for the same wake
  // again.
  m_dwWakeDueMs = due;
  lock.unlock();
  bool asked = true;
  if (m_hooks.wake)
    m_hooks.wake(*this, delay);
  else
    asked = m_sharedWake &&
            m_sharedWake->PostDelayed([self = RefPtr<CMSStrategy>(this)] { self->OnWake(0); }, delay);
  lock.lock();
  // Without a wake thread the next frame or notice wakes the link.
  if (!asked) m_bWakeArmed = false;
}

void CMSStrategy::PollDeliveries(std::unique_lock<std::mutex>& lock) {
  // Cleared before unlocking, so an event that arrives during the queries can request another
  // round.
  m_bPoll = false;
  if (!m_hooks.probe) return;
  std::vector<RefPtr<CSingleTrans>> connections;
  for (const auto& entry : m_trans) connections.push_back(entry.second);
  std::vector<std::pair<uint32_t, Larkspan::NetPeerDelivery>> figures;
  lock.unlock();
  // Only the applying thread closes connections, so each peer is still there.
  for (const auto& trans : connections) {
    Larkspan::NetPeerDelivery delivery{};
    // A failed query adds no entry, so its zeros never pass for a reading.
    if (trans->QueryDelivery(&delivery)) figures.emplace_back(trans->Id(), delivery);
  }
  lock.lock();
  for (const auto& entry : figures) m_controller.Delivered(entry.first, FromPeer(entry.second));
  LinkActions actions;
  // Runs after all the figures are in, so its decisions rest on the whole set of connections.
  m_controller.Tick(Now(), actions);
  Append(m_pending, actions);
}

void CMSStrategy::Carry(std::deque<LinkAction>& batch, std::unique_lock<std::mutex>& lock) {
  // Resolved under the lock: a closed connection leaves the list here.
  std::vector<std::pair<LinkAction*, RefPtr<CSingleTrans>>> steps;
  for (LinkAction& action : batch) {
    const auto it = m_trans.find(action.dwConnection);
    // Handled before the lookup because a report needs no listed transport. Reports therefore go
    // out ahead of the batch's writes and closes.
    if (action.kind == LinkAction::Kind::kReportClosed) {
      if (m_pApp) m_pApp->OnLinkClosed(&m_key);
      continue;
    }
    if (it == m_trans.end()) continue;
    steps.emplace_back(&action, it->second);
    // Later actions in the batch for this connection now find nothing and are skipped; the
    // reference in `steps` keeps the transport for its Close.
    if (action.kind == LinkAction::Kind::kClose) m_trans.erase(it);
  }
  lock.unlock();
  std::vector<uint32_t> refused;
  for (auto& step : steps) {
    const LinkAction& action = *step.first;
    // Tested before the refusal check, so a connection that refused a write is still closed.
    if (action.kind == LinkAction::Kind::kClose) {
      step.second->Close();
      continue;
    }
    // After a refusal the rest of that connection's writes would leave holes.
    if (std::find(refused.begin(), refused.end(), action.dwConnection) != refused.end()) continue;
    if (!step.second->Write(action.packet, action.dwOffset, action.dwLength)) {
      // A record with a hole would corrupt the stream: the connection ends.
      refused.push_back(action.dwConnection);
    }
  }
  // Drops the references while unlocked, so a closed transport is not destroyed under the mutex.
  steps.clear();
  lock.lock();
  LinkActions actions;
  for (const uint32_t id : refused) m_controller.Closed(id, Now(), actions);
  Append(m_pending, actions);
}
