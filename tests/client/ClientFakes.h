#pragma once
// Doubles for the endpoint's tests: scripted link connectors, a host callback
// that keeps its codes, and a way to wait until a task thread has run
// everything queued before; the recording video strategy and its packets
// come from the transport tests.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "FakeStrategy.h"
#include "HostDoubles.h"
#include "Signal.h"
#include "buffer/CPacket.h"
#include "client/CHTTPConnector.h"
#include "client/IConnectorSink.h"
#include "client/LinkConnectors.h"
#include "client/ZemrixSystem.h"
#include "frame/CAsyncThread.h"
#include "frame/RefPtr.h"
#include "frame/Zemrix.h"
#include "transport/IMediaStrategy.h"
#include "transport/IStrategyApp.h"


// Everything posted to the error thread so far has reached the host.
inline bool DrainErrors() { return RunOn(ErrorThread()); }

// The host's callback: the codes it was given.

// Link connectors that only record: the test reports their results to the
// endpoint itself. Each connector is a real, never connected CHTTPConnector,
// so its reference count is the real one.
class ScriptedConnectors final : public ILinkConnectors {
 public:
  struct Attempt {
    RefPtr<CHTTPConnector> connector;  // the test's own reference
    IConnectorSink* pSink = nullptr;
    LinkRecord link;
    HostAddress local;
    HostAddress server;
    bool bStarted = false;
    int nCloses = 0;
    Larkspan::INetPeer* pPeer = nullptr;  // what TakePeer hands out
    bool bReply = false;
    LinkRecord reply;  // what GetLinkRecord gives once bReply is set
    bool bLate = false;  // CheckDeadline fails it
  };

  CHTTPConnector* Create() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bFailCreate) return nullptr;
    CHTTPConnector* connector = new CHTTPConnector();
    m_attempts.push_back(Attempt{});
    m_attempts.back().connector = RefPtr<CHTTPConnector>(connector);
    return connector;
  }
  bool Init(CHTTPConnector* connector, IConnectorSink* sink, const LinkRecord* link, const HostAddress* local,
            const HostAddress* server) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Attempt& attempt = Find(connector);
    attempt.pSink = sink;
    attempt.link = *link;
    attempt.local = *local;
    attempt.server = *server;
    return true;
  }
  bool Start(CHTTPConnector* connector) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Find(connector).bStarted = bStartResult;
    return bStartResult;
  }
  void Close(CHTTPConnector* connector) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++Find(connector).nCloses;
  }
  Larkspan::INetPeer* TakePeer(CHTTPConnector* connector) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Attempt& attempt = Find(connector);
    Larkspan::INetPeer* peer = attempt.pPeer;
    attempt.pPeer = nullptr;
    return peer;
  }
  void GetLinkRecord(CHTTPConnector* connector, LinkRecord* out) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Attempt& attempt = Find(connector);
    *out = attempt.bReply ? attempt.reply : attempt.link;
  }
  void DeletePeer(Larkspan::INetPeer* peer) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    deletedPeers.push_back(peer);
  }
  const char* FailureCause(CHTTPConnector*) override { return "scripted"; }
  // Reports failure for every started attempt that the test marked late.
  bool CheckDeadline(CHTTPConnector* connector, uint32_t, const LinkTimings&) override {
    Attempt attempt;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      Attempt& found = Find(connector);
      if (!found.bLate || found.nCloses > 0) return false;
      found.bLate = false;
      attempt = found;
    }
    attempt.pSink->OnConnectResult(attempt.connector.Get(), false);
    return true;
  }
  // The attempt misses its deadline at the endpoint's next look.
  void MakeLate(size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attempts.at(index).bLate = true;
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attempts.size();
  }
  Attempt Get(size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attempts.at(index);
  }
  // The server's reply and the connection the attempt hands over.
  void SetReply(size_t index, const LinkRecord& reply, Larkspan::INetPeer* peer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attempts.at(index).bReply = true;
    m_attempts.at(index).reply = reply;
    m_attempts.at(index).pPeer = peer;
  }
  // The attempt reports its outcome to its sink, as a connector does.
  void Report(size_t index, bool established) {
    Attempt attempt = Get(index);
    attempt.pSink->OnConnectResult(attempt.connector.Get(), established);
  }
  std::vector<Larkspan::INetPeer*> DeletedPeers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return deletedPeers;
  }

  bool bFailCreate = false;
  bool bStartResult = true;

 private:
  Attempt& Find(CHTTPConnector* connector) {
    for (Attempt& attempt : m_attempts)
      if (attempt.connector.Get() == connector) return attempt;
    throw std::logic_error("unknown connector");
  }

  std::mutex m_mutex;
  std::vector<Attempt> m_attempts;
  std::vector<Larkspan::INetPeer*> deletedPeers;
};

