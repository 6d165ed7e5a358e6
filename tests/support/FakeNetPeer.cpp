#include "FakeNetPeer.h"

FakeNetPeer::FakeNetPeer() { std::memset(&m_config, 0, sizeof m_config); }

void FakeNetPeer::Record(const char* call) { m_calls.emplace_back(call); }

void FakeNetPeer::GetConfig(Larkspan::NetPeerConfig* config) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("GetConfig");
  *config = m_config;
}

bool FakeNetPeer::SetConfig(const Larkspan::NetPeerConfig* config) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("SetConfig");
  m_config = *config;
  return true;
}

bool FakeNetPeer::Open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Open");
  return m_bOpenResult;
}

void FakeNetPeer::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Close");
  m_bClosed = true;
}

void FakeNetPeer::Suspend() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Suspend");
  m_bSuspended = true;
}

bool FakeNetPeer::Resume() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Resume");
  if (m_bResumeResult) m_bSuspended = false;
  return m_bResumeResult;
}

bool FakeNetPeer::SendTo(const void*, int, const char*, uint16_t) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("SendTo");
  return false;
}

bool FakeNetPeer::Send(const void* data, int length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("Send");
  if (!m_bSendAccepted || m_bClosed || data == nullptr || length < 0) return false;
  m_sent.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
  return true;
}

void FakeNetPeer::PutBack(const void* data, int length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record("PutBack");
  if (data != nullptr && length > 0) m_putBack.append(static_cast<const char*>(data), static_cast<size_t>(length));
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

Larkspan::INetPeerSink* FakeNetPeer::CurrentSink() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_config.pSink;
}

// Events run without the peer's lock, as a real library's would, so a sink
// may call back into the peer.
void FakeNetPeer::FireConnect(bool ok) {
  if (auto* sink = CurrentSink()) sink->OnConnect(ok);
}

void FakeNetPeer::FireRecv(const std::string& bytes) {
  if (auto* sink = CurrentSink()) sink->OnRecv(bytes.data(), static_cast<int>(bytes.size()));
}

void FakeNetPeer::FireSent(int bytes) {
  if (auto* sink = CurrentSink()) sink->OnSent(bytes);
}

void FakeNetPeer::FireClose(int value) {
  if (auto* sink = CurrentSink()) sink->OnClose(value);
}

std::vector<std::string> FakeNetPeer::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

std::vector<std::string> FakeNetPeer::Sent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sent;
}

std::string FakeNetPeer::PutBackBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_putBack;
}

Larkspan::NetPeerConfig FakeNetPeer::Config() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_config;
}

bool FakeNetPeer::IsClosed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bClosed;
}

bool FakeNetPeer::IsSuspended() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bSuspended;
}
