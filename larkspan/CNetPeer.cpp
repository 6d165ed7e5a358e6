#include "CNetPeer.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <cstring>
#if !defined(_WIN32)
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif
#include <algorithm>
#include <exception>
#include <new>

namespace Larkspan {

namespace {

constexpr size_t kReadSize = 64 * 1024;
// One write gathers at most this many queued blocks.
constexpr size_t kGatherBlocks = 64;
// Events delivered in one go before the strand is given up.
constexpr int kPumpBatch = 256;
// Unsent bytes the kernel holds for a connection, about: the queue of
// what is waiting stays in the library, where the system sees it through
// Send's result and OnSent. Where the system cannot bound unsent bytes
// alone, the whole send buffer is bounded.
#if defined(TCP_NOTSENT_LOWAT)
constexpr int kKernelUnsentBytes = 32 * 1024;
#else
constexpr int kKernelSendBuffer = 16 * 1024;
#endif
// Where the kernel says nothing of what was acknowledged, written bytes may
// still wait in the send buffer (which a system may double) and in the
// remote end's receive buffer, taken as 64 KiB.
#if defined(TCP_NOTSENT_LOWAT)
constexpr uint64_t kUnseenBytes = 0;
#else
constexpr uint64_t kUnseenBytes = 2 * kKernelSendBuffer + 64 * 1024;
#endif

// An integer socket option of the given level and name, for Asio.
template <int Level, int Name>
class IntOption {
 public:
  explicit IntOption(int value) : m_nValue(value) {}
  template <class Protocol>
  int level(const Protocol&) const { return Level; }
  template <class Protocol>
  int name(const Protocol&) const { return Name; }
  template <class Protocol>
  const int* data(const Protocol&) const { return &m_nValue; }
  template <class Protocol>
  size_t size(const Protocol&) const { return sizeof m_nValue; }

 private:
  int m_nValue;
};

void BoundKernelQueue(asio::ip::tcp::socket& socket) {
  std::error_code ignored;
#if defined(TCP_NOTSENT_LOWAT)
  socket.set_option(IntOption<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(kKernelUnsentBytes), ignored);
#else
  socket.set_option(asio::socket_base::send_buffer_size(kKernelSendBuffer), ignored);
#endif
}

std::string HostText(const char (&text)[32]) { return std::string(text, strnlen(text, sizeof text)); }

bool IsAnyHost(const std::string& host) { return host.empty() || host == "0.0.0.0"; }

}  // namespace

CNetPeer* CNetPeer::Create(asio::io_context& context) {
  try {
    auto peer = std::make_shared<CNetPeer>(context);
    peer->m_self = peer;
    return peer.get();
  } catch (const std::exception&) {
    return nullptr;
  }
}

CNetPeer::CNetPeer(asio::io_context& context)
    : m_strand(asio::make_strand(context)),
      m_socket(m_strand),
      m_resolver(m_strand),
      m_readBuffer(kReadSize),
      m_gauge(kUnseenBytes) {
  std::memset(&m_config, 0, sizeof m_config);
  m_config.dwTransport = kTransportTcp;
}

void CNetPeer::Delete() {
  Close();
  std::shared_ptr<CNetPeer> self;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    self.swap(m_self);
  }
}

void CNetPeer::GetConfig(NetPeerConfig* config) {
  if (!config) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  *config = m_config;
}

bool CNetPeer::SetConfig(const NetPeerConfig* config) {
  if (!config || config->dwTransport != kTransportTcp) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config = *config;
  return true;
}

bool CNetPeer::Open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state != State::kIdle) return false;
  std::string remote = HostText(m_config.szRemoteHost);
  if (remote.empty()) return false;
  // Handed to the strand by the post below, then used there only.
  m_strRemoteHost = std::move(remote);
  m_strLocalHost = HostText(m_config.szLocalHost);
  m_wRemotePort = m_config.wRemotePort;
  m_wLocalPort = m_config.wLocalPort;
  m_state = State::kConnecting;
  if (PostToStrand(&CNetPeer::DoConnect)) return true;
  m_state = State::kIdle;
  return false;
}

void CNetPeer::Close() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_state != State::kClosed) {
    m_state = State::kClosed;
    HideFromQuery();
    m_events.clear();
    m_nPutBackAt = 0;
    m_nQueuedRecvBytes = 0;
    m_sendQueue.clear();
    m_nUnsentBytes = 0;
    PostToStrand(&CNetPeer::DoClose);
  }
  // An event running on another thread finishes first; one running on this
  // thread is the caller itself.
  const std::thread::id me = std::this_thread::get_id();
  m_eventDone.wait(lock, [&] { return !m_bDelivering || m_deliveringThread == me; });
}

void CNetPeer::Suspend() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSuspended = true;
}

bool CNetPeer::Resume() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSuspended = false;
  if (m_state == State::kClosed || m_state == State::kIdle || m_bGone) return false;
  PostToStrand(&CNetPeer::Pump);
  return true;
}

bool CNetPeer::SendTo(const void*, int, const char*, uint16_t) { return false; }

bool CNetPeer::Send(const void* data, int length) {
  if (!data || length <= 0) return false;
  const auto size = static_cast<size_t>(length);
  return Queue(size, [&] { return SendBlock(static_cast<const char*>(data), size); }, nullptr, nullptr);
}

bool CNetPeer::SendGathered(const SendSlice* slices, int count, SendRelease release, void* context) {
  if (!slices || count < 1 || count > kMaxSendSlices) return false;
  size_t size = 0;
  for (int i = 0; i < count; ++i) {
    if (!slices[i].pData || slices[i].dwLength == 0) return false;
    size += slices[i].dwLength;
  }
  return Queue(size, [&] { return SendBlock(slices, count); }, release, context);
}

template <class MakeBlock>
bool CNetPeer::Queue(size_t size, MakeBlock make, SendRelease release, void* context) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_state != State::kConnected || size > kSendBound - m_nUnsentBytes) return false;
  try {
    m_sendQueue.push_back(make());
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_sendQueue.back().Hold(release, context);
  m_nUnsentBytes += size;
  m_qwAccepted += size;
  if (m_bWriting) return true;
  m_bWriting = true;
  lock.unlock();
  // Inside one of this peer's events the write starts at once, and the
  // event loop running it delivers what follows.
  if (m_strand.running_in_this_thread()) {
    Write();
  } else if (!PostToStrand(&CNetPeer::WriteAndPump)) {
    std::lock_guard<std::mutex> relock(m_mutex);
    m_bWriting = false;
  }
  return true;
}

void CNetPeer::PutBack(const void* data, int length) {
  if (!data || length <= 0) return;
  const char* bytes = static_cast<const char*>(data);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == State::kClosed || m_state == State::kIdle || m_bGone) return;
  try {
    m_events.insert(m_events.begin() + static_cast<std::ptrdiff_t>(m_nPutBackAt),
                    PeerEvent{PeerEvent::Kind::kRecv, 0, std::vector<char>(bytes, bytes + length)});
  } catch (const std::bad_alloc&) {
    return;
  }
  ++m_nPutBackAt;
  m_nQueuedRecvBytes += static_cast<size_t>(length);
  if (!m_bSuspended) PostToStrand(&CNetPeer::Pump);
}

bool CNetPeer::PostToStrand(void (CNetPeer::*operation)()) {
  try {
    asio::post(m_strand, [self = shared_from_this(), operation] { (self.get()->*operation)(); });
    return true;
  } catch (const std::exception&) {
    return false;  // out of memory: the peer stays as it is until its next event
  }
}

void CNetPeer::Enqueue(PeerEvent::Kind kind, int value, std::vector<char> bytes) {
  m_events.push_back(PeerEvent{kind, value, std::move(bytes)});
}

void CNetPeer::EndConnection(const std::error_code& error) {
  m_state = State::kEnded;
  m_sendQueue.clear();
  m_nUnsentBytes = 0;
  int value = 0;
  if (error != asio::error::eof) value = error.value() != 0 ? error.value() : -1;
  m_bEndQueued = true;
  m_endKind = PeerEvent::Kind::kClose;
  m_nEndValue = value;
  CloseSocket();
}

void CNetPeer::ShowToQuery(const KernelFigures& atConnect) {
  std::lock_guard<std::mutex> lock(m_queryMutex);
  m_querySocket = static_cast<intptr_t>(m_socket.native_handle());
  m_qwAckedAtConnect = atConnect.bAcked ? atConnect.qwAcked : 0;
  m_bQueryable = true;
}

void CNetPeer::HideFromQuery() {
  std::lock_guard<std::mutex> lock(m_queryMutex);
  m_bQueryable = false;
}

// Every close of the socket goes through here.
void CNetPeer::CloseSocket() {
  HideFromQuery();
  std::error_code ignored;
  m_socket.close(ignored);
}

bool CNetPeer::Delivery(NetPeerDelivery* delivery) {
  std::lock_guard<std::mutex> lock(m_queryMutex);
  if (!m_bQueryable) return false;
  KernelFigures kernel;
  if (ReadKernelFigures(m_querySocket, &kernel)) {
    kernel.qwAcked -= std::min(kernel.qwAcked, m_qwAckedAtConnect);
  } else {
    kernel = KernelFigures{};
  }
  // Read after the kernel's figures, so that they hold every byte it counted.
  const uint64_t written = m_qwWritten.load();
  const uint64_t accepted = m_qwAccepted.load();
  *delivery = m_gauge.Measure(accepted, written, kernel);
  return true;
}

bool CNetPeer::TakeEvent(PeerEvent* event) {
  if (!m_events.empty()) {
    *event = std::move(m_events.front());
    m_events.pop_front();
    return true;
  }
  if (!m_bEndQueued || m_bGone) return false;
  m_bGone = true;
  event->kind = m_endKind;
  event->nValue = m_nEndValue;
  event->bytes.clear();
  return true;
}

void CNetPeer::DoConnect() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::kConnecting) return;
  }
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(m_strRemoteHost, error);
  if (!error) {
    m_candidates.assign(1, asio::ip::tcp::endpoint(address, m_wRemotePort));
    ConnectNext();
    return;
  }
  m_resolver.async_resolve(
      m_strRemoteHost, std::to_string(m_wRemotePort), asio::ip::resolver_base::numeric_service,
      [self = shared_from_this()](const std::error_code& failure, asio::ip::tcp::resolver::results_type results) {
        if (failure) {
          self->FailConnect();
          return;
        }
        self->m_candidates.clear();
        for (const auto& entry : results) self->m_candidates.push_back(entry.endpoint());
        self->ConnectNext();
      });
}

// Tries the resolved addresses in turn; each attempt gets a fresh socket,
// bound to the local address when one is configured.
void CNetPeer::ConnectNext() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::kConnecting) return;
  }
  const bool bind = !IsAnyHost(m_strLocalHost) || m_wLocalPort != 0;
  while (m_nNextCandidate < m_candidates.size()) {
    const asio::ip::tcp::endpoint remote = m_candidates[m_nNextCandidate++];
    CloseSocket();
    std::error_code error;
    m_socket.open(remote.protocol(), error);
    if (!error) BoundKernelQueue(m_socket);
    if (!error && bind) {
      asio::ip::address local;
      if (IsAnyHost(m_strLocalHost))
        local = remote.address().is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                         : asio::ip::address(asio::ip::address_v6::any());
      else
        local = asio::ip::make_address(m_strLocalHost, error);
      if (!error) m_socket.bind(asio::ip::tcp::endpoint(local, m_wLocalPort), error);
    }
    if (error) continue;
    m_socket.async_connect(remote, [self = shared_from_this()](const std::error_code& failure) {
      self->OnConnected(failure);
    });
    return;
  }
  FailConnect();
}

void CNetPeer::OnConnected(const std::error_code& error) {
  if (error) {
    ConnectNext();
    return;
  }
  // Writes are tried at once and go asynchronous only when the socket is full.
  std::error_code ignored;
  m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  m_socket.non_blocking(true, ignored);
  KernelFigures atConnect;
  ReadKernelFigures(static_cast<intptr_t>(m_socket.native_handle()), &atConnect);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::kConnecting) return;
    m_state = State::kConnected;
    ShowToQuery(atConnect);
    try {
      Enqueue(PeerEvent::Kind::kConnect, 1);
    } catch (const std::bad_alloc&) {
      EndConnection(std::make_error_code(std::errc::not_enough_memory));
    }
  }
  StartRead();
  Pump();
}

void CNetPeer::FailConnect() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::kConnecting) return;
    m_state = State::kEnded;
    m_bEndQueued = true;
    m_endKind = PeerEvent::Kind::kConnect;
    m_nEndValue = 0;
  }
  CloseSocket();
  Pump();
}

void CNetPeer::StartRead() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::kConnected || m_bReading || m_nQueuedRecvBytes >= kRecvBound) return;
    m_bReading = true;
  }
  try {
    m_socket.async_read_some(asio::buffer(m_readBuffer),
                             [self = shared_from_this()](const std::error_code& error, size_t bytes) {
                               self->OnRead(error, bytes);
                             });
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReading = false;
    if (m_state == State::kConnected) EndConnection(std::make_error_code(std::errc::not_enough_memory));
  }
}

void CNetPeer::OnRead(const std::error_code& error, size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReading = false;
    if (m_state != State::kConnected) return;
    if (error) {
      EndConnection(error);
    } else {
      try {
        Enqueue(PeerEvent::Kind::kRecv, 0, std::vector<char>(m_readBuffer.begin(), m_readBuffer.begin() + bytes));
        m_nQueuedRecvBytes += bytes;
      } catch (const std::bad_alloc&) {
        EndConnection(std::make_error_code(std::errc::not_enough_memory));
      }
    }
  }
  StartRead();
  Pump();
}

void CNetPeer::WriteAndPump() {
  Write();
  Pump();
}

// Writes the queued blocks while the socket takes them at once; a block
// the socket takes only in part goes out asynchronously (WriteFront). Each
// block gets its OnSent as soon as the socket has all of it. m_bWriting
// stays set until nothing is left.
void CNetPeer::Write() {
  try {
    WriteQueued();
  } catch (const std::bad_alloc&) {
    FailWrite(std::make_error_code(std::errc::not_enough_memory));
  }
}

void CNetPeer::WriteQueued() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_state != State::kConnected || (m_sendQueue.empty() && m_writing.empty())) {
        m_bWriting = false;
        m_writing.clear();
        return;
      }
      while (!m_sendQueue.empty() && m_writing.size() < kGatherBlocks) {
        m_writing.push_back(std::move(m_sendQueue.front()));
        m_sendQueue.pop_front();
      }
    }
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(m_writing.size());
    for (const SendBlock& block : m_writing) block.AppendBuffers(0, buffers);
    std::error_code error;
    size_t written = m_socket.write_some(buffers, error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      error.clear();
      written = 0;
    }
    if (error) {
      FailWrite(error);
      return;
    }
    m_qwWritten += written;
    const size_t frontWritten = FinishBlocks(written);
    if (!m_writing.empty()) {
      WriteFront(frontWritten);
      return;
    }
  }
}

void CNetPeer::WriteFront(size_t written) {
  std::vector<asio::const_buffer> rest;
  m_writing.front().AppendBuffers(written, rest);
  asio::async_write(m_socket, rest,
                    [self = shared_from_this()](const std::error_code& error, size_t bytes) {
                      if (!error) {
                        self->m_qwWritten += bytes;
                        self->FinishBlocks(self->m_writing.front().Size());
                        self->Write();
                      } else {
                        self->FailWrite(error);
                      }
                      self->Pump();
                    });
}

size_t CNetPeer::FinishBlocks(size_t written) {
  size_t done = 0;
  while (done < m_writing.size() && written >= m_writing[done].Size()) written -= m_writing[done++].Size();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == State::kConnected) {
    try {
      for (size_t i = 0; i < done; ++i) {
        m_nUnsentBytes -= m_writing[i].Size();
        Enqueue(PeerEvent::Kind::kSent, static_cast<int>(m_writing[i].Size()));
      }
    } catch (const std::bad_alloc&) {
      EndConnection(std::make_error_code(std::errc::not_enough_memory));
    }
  }
  m_writing.erase(m_writing.begin(), m_writing.begin() + static_cast<std::ptrdiff_t>(done));
  return written;
}

void CNetPeer::FailWrite(const std::error_code& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == State::kConnected) EndConnection(error);
  m_writing.clear();
}

void CNetPeer::DoClose() {
  m_resolver.cancel();
  CloseSocket();
}

void CNetPeer::Pump() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(m_mutex);
  int delivered = 0;
  PeerEvent event{PeerEvent::Kind::kClose, 0, {}};
  while (m_state != State::kClosed && !m_bSuspended) {
    if (delivered++ == kPumpBatch) {
      // Lets this strand's reads and the other peers' work in.
      PostToStrand(&CNetPeer::Pump);
      break;
    }
    if (!TakeEvent(&event)) break;
    m_nPutBackAt = 0;
    if (event.kind == PeerEvent::Kind::kRecv) m_nQueuedRecvBytes -= event.bytes.size();
    INetPeerSink* sink = m_config.pSink;
    if (sink) sink->AddRef();
    m_bDelivering = true;
    m_deliveringThread = me;
    lock.unlock();
    DeliverCounted(sink, event);
    lock.lock();
    m_bDelivering = false;
    m_eventDone.notify_all();
  }
  lock.unlock();
  StartRead();  // reading paused while too many bytes waited
}

// A sink whose event throws still gets its reference back and leaves the
// peer delivering: a Close waiting on another thread must not wait for
// ever. What it threw ends here; the service's threads would only drop it.
void CNetPeer::DeliverCounted(INetPeerSink* sink, const PeerEvent& event) {
  if (!sink) return;
  try {
    Deliver(sink, event);
  } catch (...) {
  }
  sink->Release();
}

void CNetPeer::Deliver(INetPeerSink* sink, const PeerEvent& event) {
  switch (event.kind) {
    case PeerEvent::Kind::kConnect:
      sink->OnConnect(event.nValue != 0);
      break;
    case PeerEvent::Kind::kRecv:
      sink->OnRecv(event.bytes.data(), static_cast<int>(event.bytes.size()));
      break;
    case PeerEvent::Kind::kSent:
      sink->OnSent(event.nValue);
      break;
    case PeerEvent::Kind::kClose:
      sink->OnClose(event.nValue);
      break;
  }
}

}  // namespace Larkspan
