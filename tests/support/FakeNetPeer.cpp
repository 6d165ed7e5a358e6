/*
 * Plays the network peer for code under test, recording the calls made on it and delivering events
 * that the test fires. Fire queues an event and Pump hands queued events to the configured sink on
 * the calling thread, one at a time unless overlap is allowed. A single mutex guards all state and
 * is released while the sink runs, so the sink may call back into the peer. The threads now inside
 * an event are listed in m_running, which Close and Pump wait on through m_changed.
 */
#include "FakeNetPeer.h"

#include <algorithm>
#include <utility>

namespace {
// Long enough for any loaded machine, short enough that a deadlock fails.
constexpr std::chrono::seconds kBound{10};
}  // namespace

FakeNetPeer::FakeNetPeer() {
  std::memset(&m_config, 0, sizeof m_config);
  m_config.dwTransport = Larkspan::kTransportTcp;
}

// Only records the call. The object is not freed, so a test can still inspect it afterwards.
void FakeNetPeer::Delete(Larkspan::INetPeer* peer) {
  auto* self = static_cast<FakeNetPeer*>(peer);
  std::lock_guard<std::mutex> lock(self->m_mutex);
  self->Record("Delete");
}

// The caller must hold m_mutex; locking here would deadlock, as the mutex is not recursive.
void FakeNetPeer::Record(const char* call) { m_calls.emplace_back(call); }

bool FakeNetPeer::RunningOn(std::thread::id thread) const {
  return std::find(m_running.begin(), m_running.end(), thread) != m_running.end();
}

// Removes one entry only, as a thread could be listed more than once. The notification wakes a
// Close or Pump that waits for the list to change.
void FakeNetPeer::EndRunning(std::thread::id thread) {
  auto it = std::find(m_running.begin(), m_running.end(), thread);
  if (it != m_running.end()) m_running.erase(it);
  m_changed.notify_all();
}

void FakeNetPeer::GetConfig(Larkspan::NetPeerConfig* config) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("GetConfig");
  if (config) *config = m_config;
}

bool FakeNetPeer::SetConfig(const Larkspan::NetPeerConfig* config) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("SetConfig");
  if (!m_bSetConfigResult || !config || config->dwTransport != Larkspan::kTransportTcp) return false;
  m_config = *config;
  return true;
}

// Succeeds at most once, and not after Close. From then on Take refuses data until a successful
// connect event has been fired.
bool FakeNetPeer::Open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Open");
  if (!m_bOpenResult || m_bOpened || m_bClosed) return false;
  m_bOpened = true;
  return true;
}

void FakeNetPeer::Close() {
  std::unique_lock<std::mutex> lock(m_mutex);
  Record("Close");
  m_bClosed = true;
  m_bCloseEntered = true;
  m_nDropped += static_cast<int>(m_pending.size());
  m_pending.clear();
  // The put-back position is an index into m_pending, so it must go back to 0 whenever that queue
  // is emptied.
  m_nPutBackAt = 0;
  m_changed.notify_all();
  // An event running on another thread finishes first; one running on this
  // thread is the caller itself.
  const std::thread::id me = std::this_thread::get_id();
  // Waiting releases the mutex, which lets the running event finish. Skipping the caller's own
  // thread keeps a Close made from inside a sink callback from waiting for itself.
  const bool done = m_changed.wait_for(lock, kBound, [&] {
    return std::all_of(m_running.begin(), m_running.end(), [&](std::thread::id t) { return t == me; });
  });
  // A deadlock is noted for CloseTimedOut, so the test can fail instead of hanging.
  if (!done) m_bCloseTimedOut = true;
}

void FakeNetPeer::Suspend() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Suspend");
  m_bSuspended = true;
}

// Only clears the flag. Events queued while suspended wait for DeliverPending, for the next fired
// event, or for the Pump loop if this is called from inside an event.
bool FakeNetPeer::Resume() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Resume");
  if (!m_bResumeResult || m_bClosed || m_bGone) return false;
  m_bSuspended = false;
  return true;
}

bool FakeNetPeer::SendTo(const void*, int, const char*, uint16_t) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("SendTo");
  return false;
}

bool FakeNetPeer::Send(const void* data, int length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Send");
  if (data == nullptr || length <= 0) return false;
  return Take(std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
}

// Joins the slices into one block, so Sent shows a single entry however many slices came in. When
// the result is false, release has not been called and the buffers remain the caller's business.
bool FakeNetPeer::SendGathered(const Larkspan::SendSlice* slices, int count, Larkspan::SendRelease release,
                               void* context) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Record("SendGathered");
    if (slices == nullptr || count < 1 || count > Larkspan::kMaxSendSlices) return false;
    std::string block;
    for (int i = 0; i < count; ++i) {
      if (slices[i].pData == nullptr || slices[i].dwLength == 0) return false;
      block.append(static_cast<const char*>(slices[i].pData), slices[i].dwLength);
    }
    if (!Take(std::move(block))) return false;
  }
  // Called after the mutex is released, so the callback may use the peer without deadlock.
  if (release) release(context);
  return true;
}

// Needs m_mutex held. Each block goes into m_attempts even if it is then refused, while m_sent
// gets only the accepted ones. A peer that was never opened may send without a connect event, as
// one for an already established connection would.
bool FakeNetPeer::Take(std::string block) {
  m_attempts.push_back(block);
  if (!m_bSendAccepted) return false;
  if (m_bClosed || m_bEnded || (m_bOpened && !m_bConnected)) return false;
  m_sent.push_back(std::move(block));
  return true;
}

void FakeNetPeer::PutBack(const void* data, int length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("PutBack");
  if (data == nullptr || length <= 0 || m_bClosed || m_bGone) return;
  std::string bytes(static_cast<const char*>(data), static_cast<size_t>(length));
  m_putBack += bytes;
  // Returned bytes go ahead of the waiting events but keep their own order. With "ef" waiting,
  // putting back "ab" and then "cd" inserts at 0 and 1, giving "ab", "cd", "ef".
  m_pending.insert(m_pending.begin() + static_cast<std::ptrdiff_t>(m_nPutBackAt),
                   Event{Kind::kRecv, 0, std::move(bytes)});
  ++m_nPutBackAt;
}

void FakeNetPeer::SetSendAccepted(bool accepted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSendAccepted = accepted;
}

void FakeNetPeer::SetResumeResult(bool ok) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bResumeResult = ok;
}

void FakeNetPeer::SetOpenResult(bool ok) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bOpenResult = ok;
}

void FakeNetPeer::SetSetConfigResult(bool ok) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSetConfigResult = ok;
}

void FakeNetPeer::BeforeNextEvent(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_beforeNextEvent = std::move(hook);
}

void FakeNetPeer::AllowOverlappingEvents() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bOverlap = true;
}

// Makes the calling thread count as being inside an event without calling a sink, so a Close on
// another thread blocks until EndEvent. EndEvent must run on the same thread, because it removes
// the caller's own id.
void FakeNetPeer::BeginEvent() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_bOverlap) m_changed.wait(lock, [&] { return m_running.empty(); });
  m_running.push_back(std::this_thread::get_id());
  m_changed.notify_all();
}

void FakeNetPeer::EndEvent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  EndRunning(std::this_thread::get_id());
}

void FakeNetPeer::FireRecvRaw(const char* data, int length) {
  Event event{Kind::kRecvRaw, length, {}};
  // Pointer and length reach OnRecv unchanged, even null or negative ones. The bytes are not
  // copied, so they must stay valid until the event is delivered.
  event.pRaw = data;
  Fire(std::move(event));
}

bool FakeNetPeer::AckLast() {
  // Sent returns a copy and lets go of the mutex, which FireSent then has to take again.
  const std::vector<std::string> sent = Sent();
  if (sent.empty()) return false;
  FireSent(static_cast<int>(sent.back().size()));
  return true;
}

void FakeNetPeer::FireConnect(bool ok) { Fire(Event{Kind::kConnect, ok ? 1 : 0, {}}); }

void FakeNetPeer::FireRecv(const std::string& bytes) { Fire(Event{Kind::kRecv, 0, bytes}); }

void FakeNetPeer::FireSent(int bytes) { Fire(Event{Kind::kSent, bytes, {}}); }

void FakeNetPeer::FireClose(int value) { Fire(Event{Kind::kClose, value, {}}); }

void FakeNetPeer::DeliverPending() {
  std::unique_lock<std::mutex> lock(m_mutex);
  Pump(lock);
}

void FakeNetPeer::Fire(Event event) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Nothing comes after Close or after the event that ended the connection.
  if (m_bClosed || m_bEnded) {
    ++m_nDropped;
    return;
  }
  if (event.kind == Kind::kConnect) {
    // The connection state changes when the event is queued, not when it is delivered, so sends
    // are judged by the new state even while the peer is suspended.
    m_bConnected = event.nValue != 0;
    m_bEnded = !m_bConnected;
  }
  if (event.kind == Kind::kClose) m_bEnded = true;
  m_pending.push_back(std::move(event));
  Pump(lock);
}

// One event at a time: a call on another thread waits for the running one;
// a call from inside an event leaves its event to the loop running it.
void FakeNetPeer::Pump(std::unique_lock<std::mutex>& lock) {
  const std::thread::id me = std::this_thread::get_id();
  if (RunningOn(me)) return;
  if (!m_bOverlap) m_changed.wait(lock, [&] { return m_running.empty(); });
  // The conditions are tested again for each event, because the sink may have closed or suspended
  // the peer while the mutex was free.
  while (!m_bClosed && !m_bSuspended && !m_pending.empty()) {
    Event event = std::move(m_pending.front());
    m_pending.pop_front();
    m_nPutBackAt = 0;
    // Set before the last event is delivered, so Resume and PutBack already fail from inside that
    // final callback.
    if (m_bEnded && m_pending.empty()) m_bGone = true;
    Larkspan::INetPeerSink* sink = m_config.pSink;
    // The reference is taken while the mutex is held, so the sink stays alive through its callback
    // even if SetConfig replaces it meanwhile.
    if (sink) sink->AddRef();
    std::function<void()> hook = std::move(m_beforeNextEvent);
    // A moved-from std::function has no specified content, so it is cleared explicitly to make the
    // hook run for one event only.
    m_beforeNextEvent = nullptr;
    m_running.push_back(me);
    m_changed.notify_all();
    lock.unlock();
    // A sink that throws leaves the peer as one that did not.
    struct Done {
      FakeNetPeer* peer;
      Larkspan::INetPeerSink* sink;
      std::unique_lock<std::mutex>& lock;
      std::thread::id me;
      // Release runs without the mutex, as it may call back into the peer. The thread leaves
      // m_running only after that, so a waiting Close also outlasts the release. The mutex is then
      // held again, as the loop and the caller's lock expect.
      ~Done() {
        if (sink) sink->Release();
        lock.lock();
        peer->EndRunning(me);
      }
    } done{this, sink, lock, me};
    if (hook) hook();
    if (sink) Deliver(sink, event);
  }
}

void FakeNetPeer::Deliver(Larkspan::INetPeerSink* sink, const Event& event) {
  switch (event.kind) {
    case Kind::kConnect:
      sink->OnConnect(event.nValue != 0);
      break;
    case Kind::kRecv:
      sink->OnRecv(event.bytes.data(), static_cast<int>(event.bytes.size()));
      break;
    case Kind::kRecvRaw:
      sink->OnRecv(event.pRaw, event.nValue);
      break;
    case Kind::kSent:
      sink->OnSent(event.nValue);
      break;
    case Kind::kClose:
      sink->OnClose(event.nValue);
      break;
  }
}

std::vector<std::string> FakeNetPeer::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

int FakeNetPeer::Count(const std::string& call) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

std::vector<std::string> FakeNetPeer::Sent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sent;
}

std::string FakeNetPeer::SentBytes() const {
  std::string all;
  for (const std::string& block : Sent()) all += block;
  return all;
}

std::vector<std::string> FakeNetPeer::Attempts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_attempts;
}

std::string FakeNetPeer::PutBackBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_putBack;
}

Larkspan::NetPeerConfig FakeNetPeer::Config() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_config;
}

Larkspan::INetPeerSink* FakeNetPeer::Sink() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_config.pSink;
}

bool FakeNetPeer::CloseTimedOut() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bCloseTimedOut;
}

// Close raises this flag before it waits for running events, so a test can learn that Close has
// begun while an event still holds it up.
bool FakeNetPeer::WaitCloseEntered() const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, kBound, [&] { return m_bCloseEntered; });
}

bool FakeNetPeer::WaitInEvent() const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, kBound, [&] { return !m_running.empty(); });
}

bool FakeNetPeer::IsClosed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bClosed;
}

bool FakeNetPeer::IsSuspended() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bSuspended;
}

// Leaves out the event being delivered, which is taken off the queue before its callback.
size_t FakeNetPeer::PendingEvents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending.size();
}

// Counts both events thrown away by Close and those fired after the connection had ended.
int FakeNetPeer::DroppedEvents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nDropped;
}
