/*
 * Runs the status and media callbacks of a set of connections on a single thread. Other threads
 * change m_connections and append to m_events under m_mutex, then signal m_cvWork when there is
 * new work; the broker thread empties the queue first and otherwise reads the next due frame from
 * a connection's stream. A connection passes through AddConnection, SetOptions and Connect in that
 * order before it streams. The lock is released around each callback, so a callback may itself
 * change connections or queue events.
 */
#include "CSimBroker.h"

#include "platform/RunningThread.h"

namespace vvtksim {

CSimBroker::CSimBroker(DataBrokerStatusCallback statusCallback, DataBrokerDataCallback dataCallback,
                       uint32_t maxConnections)
    : m_pStatusCallback(statusCallback), m_pDataCallback(dataCallback), m_dwMaxConnections(maxConnections) {}

CSimBroker::~CSimBroker() { Stop(); }

void CSimBroker::Start() {
  m_thread = zemrix::StartRunningThread([this] { Run(); });
}

// The flag is set under the lock so that the broker thread cannot miss it between its test and its
// wait. Events still queued are dropped, and m_bStop stays set, so a stopped broker cannot be
// started again. A second call, such as the destructor's, finds nothing to join.
void CSimBroker::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_cvWork.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
}

bool CSimBroker::IsBrokerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

bool CSimBroker::AddConnection(uint32_t connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A limit of 0 refuses every connection.
  if (m_connections.size() >= m_dwMaxConnections) return false;
  m_connections[connection];
  return true;
}

int32_t CSimBroker::SetOptions(uint32_t connection, const DataBrokerConnOptions& options) {
  if (!options.pszHost || !options.pszUser || !options.pszPassword) return kErrArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_connections.find(connection);
  if (it == m_connections.end()) return kErrHandle;
  Connection& c = it->second;
  // Options are fixed while connected; Disconnect must come first.
  if (c.bConnected) return kErrState;
  c.bConfigured = true;
  // The strings are copied, so the caller may free its own. The two contexts are kept as bare
  // pointers and handed back to the callbacks.
  c.target = ConnectionTarget{options.pszHost, options.wPort, options.pszUser, options.pszPassword};
  c.wChannel = options.wChannel;
  c.pStatusContext = options.pStatusContext;
  c.pDataContext = options.pDataContext;
  return kOk;
}

bool CSimBroker::Target(uint32_t connection, ConnectionTarget* target) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_connections.find(connection);
  if (it == m_connections.end() || !it->second.bConfigured) return false;
  *target = it->second.target;
  return true;
}

int32_t CSimBroker::Connect(uint32_t connection, const StreamPlan& plan, bool credentialsAccepted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_connections.find(connection);
  if (it == m_connections.end()) return kErrHandle;
  Connection& c = it->second;
  if (!c.bConfigured) return kErrState;
  if (c.bConnected) return kOk;
  // The stream is opened once and kept over reconnects, together with its first plan. If opening
  // fails nothing has been changed yet, so the call can be repeated.
  if (!c.stream) {
    auto stream = std::make_unique<CCameraStream>();
    if (!stream->Open(plan)) return kErrArgument;
    c.plan = plan;
    c.stream = std::move(stream);
  }
  c.bConnected = true;
  // Each connect starts a fresh frame budget. Refused credentials leave the connection connected
  // with a budget of 0, so no frames are generated and the refusal arrives only as a queued
  // report.
  c.dwFramesLeft = credentialsAccepted ? c.plan.dwFrameCount : 0;
  c.nextDue = std::chrono::steady_clock::now();
  if (!credentialsAccepted) {
    Event report;
    report.dwConnection = connection;
    report.bStatus = true;
    report.dwKind = kBrokerStatusLoginFailed;
    m_events.push_back(std::move(report));
  }
  m_cvWork.notify_all();
  return kOk;
}

// Does not wait for a callback that is already running; Delete does. Media still queued is dropped
// at delivery unless the connection is connected again by then.
int32_t CSimBroker::Disconnect(uint32_t connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_connections.find(connection);
  if (it == m_connections.end()) return kErrHandle;
  it->second.bConnected = false;
  it->second.dwFramesLeft = 0;
  return kOk;
}

int32_t CSimBroker::Delete(uint32_t connection) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_connections.erase(connection) == 0) return kErrHandle;
  // The entry is already erased, so no new callback can start and only a running one has to end.
  // On the broker thread that callback is the caller itself, and waiting would never finish.
  if (!IsBrokerThread()) {
    m_cvIdle.wait(lock, [&] { return m_dwDelivering != connection; });
  }
  return kOk;
}

bool CSimBroker::Matches(const Connection& c, const std::string& host, uint16_t port) const {
  return c.bConfigured && c.target.host == host && c.target.wPort == port;
}

size_t CSimBroker::QueueStatus(const std::string& host, uint16_t port, uint32_t kind, uint32_t value,
                               uint32_t extra) {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t queued = 0;
  for (const auto& [id, c] : m_connections) {
    // Reports need only matching options, so disconnected connections get them too, unlike media
    // in QueueFrame.
    if (!Matches(c, host, port)) continue;
    Event report;
    report.dwConnection = id;
    report.bStatus = true;
    report.dwKind = kind;
    report.dwValue = value;
    report.dwExtra = extra;
    m_events.push_back(std::move(report));
    ++queued;
  }
  m_cvWork.notify_all();
  return queued;
}

size_t CSimBroker::QueueFrame(const std::string& host, uint16_t port, const FrameSpec& frame) {
  // Added in 64 bits so the sum cannot wrap: a prefix of 16 and a body of 4294967295 give
  // 4294967311, not 15.
  const uint64_t length = uint64_t{frame.dwPrefixLength} + frame.dwBodyLength;
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t queued = 0;
  for (const auto& [id, c] : m_connections) {
    if (!Matches(c, host, port) || !c.bConnected) continue;
    Event media;
    media.dwConnection = id;
    // Each connection gets its own copy of the bytes. Without data the lengths are still passed
    // on, and the callback sees a null pointer beside them.
    if (frame.pbyData) media.frame.assign(frame.pbyData, frame.pbyData + length);
    media.record.dwPrefixLength = frame.dwPrefixLength;
    media.record.dwBodyLength = frame.dwBodyLength;
    media.record.dwFrameType = frame.dwFrameType;
    media.record.dwWidth = frame.dwWidth;
    media.record.dwHeight = frame.dwHeight;
    media.record.dwCropLeft = frame.dwCropLeft;
    media.record.dwCropRight = frame.dwCropRight;
    media.record.dwCropTop = frame.dwCropTop;
    media.record.dwCropBottom = frame.dwCropBottom;
    m_events.push_back(std::move(media));
    ++queued;
  }
  m_cvWork.notify_all();
  return queued;
}

size_t CSimBroker::Hold(const std::string& host, uint16_t port, bool hold) {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t held = 0;
  for (auto& entry : m_connections) {
    if (!Matches(entry.second, host, port)) continue;
    entry.second.bHeld = hold;
    ++held;
  }
  // Wakes the thread so that it picks the next due frame again with the changed flags.
  m_cvWork.notify_all();
  return held;
}

void CSimBroker::Count(const std::string& host, uint16_t port, uint32_t* configured, uint32_t* connected) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_connections) {
    if (!Matches(entry.second, host, port)) continue;
    // Adds to the caller's counters without clearing them, so that one pair can be summed over
    // several brokers.
    ++*configured;
    if (entry.second.bConnected) ++*connected;
  }
}

void CSimBroker::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_bStop) {
    // Starting over after each event lets queued events go ahead of generated frames.
    if (DeliverQueued(lock)) continue;
    if (DeliverGenerated(lock)) continue;
  }
}

bool CSimBroker::DeliverQueued(std::unique_lock<std::mutex>& lock) {
  if (m_events.empty()) return false;
  Event event = std::move(m_events.front());
  m_events.pop_front();
  auto it = m_connections.find(event.dwConnection);
  // Media only reaches a connected connection; reports reach any that still exists.
  if (it != m_connections.end() && (event.bStatus || it->second.bConnected)) {
    // Points into this local event, so the bytes last only until the callback returns.
    event.record.pbyData = event.frame.empty() ? nullptr : event.frame.data();
    Deliver(lock, event.dwConnection, event);
  }
  return true;
}

bool CSimBroker::DeliverGenerated(std::unique_lock<std::mutex>& lock) {
  uint32_t next = 0;
  std::chrono::steady_clock::time_point due{};
  for (const auto& [id, c] : m_connections) {
    if (!c.bConnected || c.bHeld || c.dwFramesLeft == 0) continue;
    // Picks the earliest due time; on a tie the lowest id wins. Id 0 stands for none found, so
    // connections must have nonzero ids.
    if (next == 0 || c.nextDue < due) {
      next = id;
      due = c.nextDue;
    }
  }
  if (next == 0) {
    // Any wakeup, even a spurious one, just returns to Run, which checks the stop flag and the
    // queue again.
    m_cvWork.wait(lock);
    return false;
  }
  if (std::chrono::steady_clock::now() < due) {
    m_cvWork.wait_until(lock, due);
    return false;
  }
  // The lock has been held since the scan, so the entry exists, and frames left means that Connect
  // has opened its stream.
  Connection& c = m_connections[next];
  if (!c.stream->Next(&m_scratch)) {
    c.dwFramesLeft = 0;  // the clip has ended
    return true;
  }
  // Paced frames are scheduled from the previous due time, not from now, so delays do not add up:
  // at 40 ms, frames due at 0, 40 and 80 keep those times even if the first callback takes 60.
  --c.dwFramesLeft;
  // Unpaced connections take turns.
  c.nextDue = c.plan.dwFrameIntervalMs ? c.nextDue + std::chrono::milliseconds(c.plan.dwFrameIntervalMs)
                                       : std::chrono::steady_clock::now();

  Event media;
  // m_scratch is reused for the next frame, so a callback must copy what it wants to keep.
  media.record.pbyData = m_scratch.bytes.data();
  media.record.dwPrefixLength = kFramePrefixSize;
  media.record.dwBodyLength = m_scratch.dwBodyLength;
  media.record.dwFrameType = m_scratch.dwFrameType;
  media.record.dwWidth = c.plan.dwWidth;
  media.record.dwHeight = c.plan.dwHeight;
  media.record.dwCropRight = c.plan.dwCropRight;
  media.record.dwCropBottom = c.plan.dwCropBottom;
  Deliver(lock, next, media);
  return true;
}

// Calls one callback with the broker's lock released.
void CSimBroker::Deliver(std::unique_lock<std::mutex>& lock, uint32_t connection, const Event& event) {
  // The context is read before unlocking because the callback may delete this connection, after
  // which c must not be touched.
  const Connection& c = m_connections[connection];
  void* context = event.bStatus ? c.pStatusContext : c.pDataContext;
  m_dwDelivering = connection;
  lock.unlock();
  if (event.bStatus) {
    if (m_pStatusCallback) m_pStatusCallback(context, event.dwKind, event.dwValue, event.dwExtra);
  } else if (m_pDataCallback) {
    m_pDataCallback(context, &event.record);
  }
  lock.lock();
  m_dwDelivering = 0;
  m_cvIdle.notify_all();
}

}  // namespace vvtksim
