/*
 * Runs one link set-up as a sequence of steps driven by peer events. Init builds and configures
 * the peer, Start opens it, a successful OnConnect sends the request, and OnRecv and OnSent both
 * lead into ProcessReply, which checks the reply and detaches the peer for its next owner. The
 * flags under m_mutex record how far the attempt has come, and CheckDeadline reads the same flags
 * to pick the limit that applies. The outcome goes to the sink through Report.
 */
#include "client/CHTTPConnector.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "client/IConnectorSink.h"
#include "client/LinkMessage.h"
#include "client/NetPeerFactory.h"
#include "platform/Invariant.h"
#include "platform/SystemInfo.h"

CHTTPConnector::CHTTPConnector() : CHTTPConnector(LibraryPeerFactory()) {}

CHTTPConnector::CHTTPConnector(INetPeerFactory* factory, TickSource tick)
    : m_pPeerFactory(factory), m_tick(tick ? std::move(tick) : TickSource(&zemrix::TickCount)) {}

CHTTPConnector::~CHTTPConnector() {
  // The endpoint closes every connector before its last release.
  MutexLock lock(m_mutex);
  ZX_DCHECK(m_pPeer == nullptr);
}

bool CHTTPConnector::Init(IConnectorSink* sink, const LinkRecord* link, const HostAddress* local,
                          const HostAddress* server) {
  Larkspan::INetPeer* refused = nullptr;
  {
    MutexLock lock(m_mutex);
    // One attempt per connector: a second Init would lose the first peer.
    if (m_bInitialised || m_bClosed || !link || !local || !server) return false;
    // Set before the peer is made, so an Init that fails below cannot be tried again on this
    // connector.
    m_bInitialised = true;
    m_pSink = sink;
    m_link = *link;
    m_local = *local;
    m_server = *server;
    m_pPeer = m_pPeerFactory->CreatePeer();
    if (!m_pPeer) return false;

    Larkspan::NetPeerConfig config;
    // The zeroed struct and the copies of one byte less than each field keep both host names
    // terminated. The source arrays must be at least that long, as the copies do not stop at a
    // terminator.
    std::memset(&config, 0, sizeof config);
    std::memcpy(config.szLocalHost, m_local.szHost, sizeof config.szLocalHost - 1);
    std::memcpy(config.szRemoteHost, m_server.szHost, sizeof config.szRemoteHost - 1);
    config.wLocalPort = m_local.wPort;
    config.wRemotePort = m_server.wPort;
    config.dwTransport = Larkspan::kTransportTcp;
    config.dwFlags = 1;
    config.pSink = this;
    if (m_pPeer->SetConfig(&config)) return true;
    // A peer that does not know its sink would never report: none at all
    // makes Start fail at once instead.
    refused = m_pPeer;
    m_pPeer = nullptr;
  }
  DeletePeer(refused);
  return false;
}

bool CHTTPConnector::Start() {
  MutexLock lock(m_mutex);
  if (m_bClosed || !m_pPeer) return false;
  m_bStarted = true;
  m_dwPhaseStartMs = m_tick();
  return m_pPeer->Open();
}

// The pointers are cleared under the lock, so an event that gets the lock afterwards fails
// Listening and returns. A second call finds no peer and does nothing more.
void CHTTPConnector::Close() {
  Larkspan::INetPeer* peer = nullptr;
  {
    MutexLock lock(m_mutex);
    m_bClosed = true;
    m_pSink = nullptr;
    peer = m_pPeer;
    m_pPeer = nullptr;
    m_chunks.clear();
  }
  DeletePeer(peer);
}

Larkspan::INetPeer* CHTTPConnector::TakePeer() {
  MutexLock lock(m_mutex);
  Larkspan::INetPeer* peer = m_pPeer;
  m_pPeer = nullptr;
  return peer;
}

void CHTTPConnector::GetLinkRecord(LinkRecord* out) {
  if (!out) return;
  MutexLock lock(m_mutex);
  *out = m_link;
}

bool CHTTPConnector::CheckDeadline(uint32_t nowMs, uint32_t connectMs, uint32_t replyMs) {
  MutexLock lock(m_mutex);
  if (!Listening() || !m_bStarted || m_bReplyHandled) return false;
  // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count: a start of
  // 0xFFFFFF00 and a nowMs of 0x100 give 512 ms. Reaching the limit exactly counts as missing it.
  if (nowMs - m_dwPhaseStartMs < (m_bConnected ? replyMs : connectMs)) return false;
  m_bReplyHandled = true;  // what still comes is no reply
  m_chunks.clear();
  Fail(m_bConnected ? "no reply in time" : "no connection in time");
  return true;
}

void CHTTPConnector::OnRecv(const char* data, int length) {
  MutexLock lock(m_mutex);
  if (!Listening() || m_bReplyHandled || !data || length <= 0) return;
  if (!AppendChunk(data, length)) {
    // A reply with a hole in it cannot be read, nor its media handed on.
    m_bReplyHandled = true;
    m_chunks.clear();
    Fail("no memory for the reply");
    return;
  }
  ProcessReply();
}

void CHTTPConnector::OnSent(int) {
  MutexLock lock(m_mutex);
  if (!Listening()) return;
  // The reply may be complete before this event arrives, and ProcessReply refuses to run until the
  // flag is set, so it is called again here.
  m_bRequestSent = true;
  ProcessReply();
}

void CHTTPConnector::OnClose(int) {
  MutexLock lock(m_mutex);
  if (!Listening()) return;
  Fail("closed by the server before its reply");
}

void CHTTPConnector::OnConnect(bool ok) {
  MutexLock lock(m_mutex);
  if (!Listening()) return;
  if (!ok) {
    Fail("the connection was refused or could not be made");
    return;
  }
  m_bConnected = true;
  // Restarts the clock, so time spent connecting is not taken from the reply's limit.
  m_dwPhaseStartMs = m_tick();
  uint8_t request[kLinkMessageSize];
  BuildLinkRequest(m_link, request);
  if (!m_pPeer->Send(request, static_cast<int>(sizeof request))) Fail("the request could not be sent");
}

bool CHTTPConnector::AppendChunk(const char* data, int length) {
  ByteBuffer chunk;
  if (!chunk.Assign(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length))) return false;
  try {
    m_chunks.push_back(std::move(chunk));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Raised only once the chunk is stored, so the total equals the sum of the chunk sizes, which
  // JoinChunks relies on to size its block.
  m_nReceivedTotal += static_cast<size_t>(length);
  return true;
}

void CHTTPConnector::ProcessReply() {
  // Chunks need not match message bounds. With 1500 bytes and then 1000, the first call returns
  // here; the second goes on with 2500, of which 452 follow the reply.
  if (!m_bRequestSent || m_bReplyHandled || m_nReceivedTotal < kLinkMessageSize) return;
  m_bReplyHandled = true;
  ByteBuffer block;
  if (!JoinChunks(&block)) {
    Fail("no memory for the reply");
    return;
  }
  ZX_DCHECK(block.Size() == m_nReceivedTotal);
  const char* const text = reinterpret_cast<const char*>(block.Data());
  // Parsed into a copy, so m_link still holds the link asked for when SameLink compares the two.
  LinkRecord reply = m_link;
  // A connection for some other link would be handed to no session, or to
  // the wrong one.
  if (!ParseLinkReply(text, kLinkMessageSize, &reply)) {
    Fail("the reply could not be read");
    return;
  }
  if (!SameLink(reply, m_link)) {
    Fail("the reply names another link");
    return;
  }
  m_link = reply;
  if (!HandOver(block.Data() + kLinkMessageSize, block.Size() - kLinkMessageSize)) {
    Fail("the connection could not be handed on");
    return;
  }
  Report(true);
}

bool CHTTPConnector::JoinChunks(ByteBuffer* block) {
  // Bounded so that the bytes after the reply fit PutBack's length.
  if (m_nReceivedTotal > static_cast<size_t>(INT32_MAX) ||
      !block->Allocate(static_cast<uint32_t>(m_nReceivedTotal))) {
    m_chunks.clear();
    return false;
  }
  size_t offset = 0;
  for (const ByteBuffer& chunk : m_chunks) {
    std::memcpy(block->Data() + offset, chunk.Data(), chunk.Size());
    offset += chunk.Size();
  }
  m_chunks.clear();
  return true;
}

bool CHTTPConnector::HandOver(const uint8_t* rest, size_t length) {
  Larkspan::NetPeerConfig config;
  std::memset(&config, 0, sizeof config);
  // Starts from the peer's current settings, so only the sink changes.
  m_pPeer->GetConfig(&config);
  config.pSink = nullptr;
  // Still this connector's sink otherwise: the next owner's events would
  // come here.
  if (!m_pPeer->SetConfig(&config)) return false;
  m_pPeer->Suspend();
  if (length > 0) m_pPeer->PutBack(rest, static_cast<int>(length));
  return true;
}

// Callers have passed Listening under the same hold of the lock, so m_pSink is not null here.
void CHTTPConnector::Report(bool established) { m_pSink->OnConnectResult(this, established); }

void CHTTPConnector::Fail(const char* cause) {
  // Only the pointer is kept, so the cause must be a string that outlives the connector, such as a
  // literal.
  m_szFailure = cause;
  Report(false);
}

const char* CHTTPConnector::FailureCause() {
  MutexLock lock(m_mutex);
  return m_szFailure;
}

void CHTTPConnector::DeletePeer(Larkspan::INetPeer* peer) {
  if (!peer) return;
  peer->Close();
  m_pPeerFactory->DeletePeer(peer);
}
