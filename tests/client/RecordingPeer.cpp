/*
 * Records the calls made on a peer, answers them from scripted flags and plays events into
 * whatever sink the last accepted SetConfig stored. One mutex guards the configuration, the
 * records and the close state, and one condition variable announces both that Close was entered
 * and that an event has ended. Fire counts an event while it runs, and Close waits for that count
 * to reach zero.
 */
#include "RecordingPeer.h"

#include <cstring>

namespace {
// Long enough for any loaded machine, short enough that a deadlock fails.
constexpr std::chrono::seconds kBound{10};
}  // namespace

RecordingPeer::RecordingPeer() { std::memset(&m_config, 0, sizeof m_config); }

void RecordingPeer::GetConfig(Larkspan::NetPeerConfig* config) {
  Record("GetConfig");
  std::lock_guard<std::mutex> lock(m_mutex);
  *config = m_config;
}

bool RecordingPeer::SetConfig(const Larkspan::NetPeerConfig* config) {
  Record("SetConfig");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!bSetConfigAccepted) return false;
  m_config = *config;
  return true;
}

bool RecordingPeer::Open() {
  Record("Open");
  return bOpenResult;
}

void RecordingPeer::Close() {
  Record("Close");
  // The wait releases the mutex, which a running Fire needs to count itself out. A Close made from
  // inside an event waits for that same event, so it ends only at the bound, with m_bCloseTimedOut
  // set.
  std::unique_lock<std::mutex> lock(m_mutex);
  m_bClosed = true;
  m_bCloseEntered = true;
  m_changed.notify_all();
  if (!m_changed.wait_for(lock, kBound, [this] { return m_nRunningEvents == 0; })) m_bCloseTimedOut = true;
}

void RecordingPeer::Suspend() { Record("Suspend"); }

bool RecordingPeer::Resume() {
  Record("Resume");
  return true;
}

bool RecordingPeer::SendTo(const void*, int, const char*, uint16_t) {
  Record("SendTo");
  return false;
}

bool RecordingPeer::Send(const void* data, int length) {
  Record("Send");
  // A refused send still appears in Calls but not in Sent, where each accepted send keeps its own
  // entry.
  if (!bSendAccepted) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sent.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
  return true;
}

void RecordingPeer::PutBack(const void* data, int length) {
  Record("PutBack");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_putBack.append(static_cast<const char*>(data), static_cast<size_t>(length));
}

void RecordingPeer::FireConnect(bool ok) {
  Fire([ok](Larkspan::INetPeerSink* sink) { sink->OnConnect(ok); });
}

void RecordingPeer::FireRecv(const std::string& bytes) {
  Fire([&bytes](Larkspan::INetPeerSink* sink) { sink->OnRecv(bytes.data(), static_cast<int>(bytes.size())); });
}

void RecordingPeer::FireSent(int bytes) {
  Fire([bytes](Larkspan::INetPeerSink* sink) { sink->OnSent(bytes); });
}

void RecordingPeer::FireClose(int value) {
  Fire([value](Larkspan::INetPeerSink* sink) { sink->OnClose(value); });
}

void RecordingPeer::Fire(const std::function<void(Larkspan::INetPeerSink*)>& deliver) {
  Larkspan::INetPeerSink* sink = nullptr;
  {
    // The closed check and the count share one lock, so Close either sees this event and waits or
    // stops it from starting. The lock is dropped before delivery because the sink may call back
    // into this peer, whose methods lock the same mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosed) return;  // no event after Close
    sink = m_config.pSink;
    if (!sink) return;
    sink->AddRef();
    ++m_nRunningEvents;
  }
  if (beforeEvent) beforeEvent();
  deliver(sink);
  // Released before the event is counted out, so a Close that waited for it returns with this
  // reference already gone.
  sink->Release();
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_nRunningEvents;
  m_changed.notify_all();
}

std::vector<std::string> RecordingPeer::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

std::vector<std::string> RecordingPeer::Sent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sent;
}

std::string RecordingPeer::PutBackBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_putBack;
}

Larkspan::NetPeerConfig RecordingPeer::Config() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_config;
}

bool RecordingPeer::CloseTimedOut() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bCloseTimedOut;
}

// The flag is never reset, so this returns true at once if Close came first, and false when the
// bound passes.
bool RecordingPeer::WaitCloseEntered() {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, kBound, [this] { return m_bCloseEntered; });
}

// Locks m_mutex itself, so callers record before taking the lock; std::mutex is not recursive.
void RecordingPeer::Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back(call);
}

Larkspan::INetPeer* RecordingPeerFactory::CreatePeer() {
  if (!bCreate) return nullptr;
  peers.push_back(std::make_unique<RecordingPeer>());
  return peers.back().get();
}

// Only marks the peer and frees nothing; a pointer this factory did not create matches none and
// changes nothing.
void RecordingPeerFactory::DeletePeer(Larkspan::INetPeer* peer) {
  for (auto& p : peers)
    if (p.get() == peer) p->bDeleted = true;
}
