#pragma once
// Doubles for the endpoint's tests: a recording video strategy, scripted link
// connectors, a host callback that keeps its codes, and a way to wait until a
// task thread has run everything queued before.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Signal.h"
#include "client/CHTTPConnector.h"
#include "client/IConnectorSink.h"
#include "client/LinkConnectors.h"
#include "frame/CAsyncThread.h"
#include "frame/RefPtr.h"
#include "frame/Zemrix.h"
#include "frame/ZemrixSystem.h"
#include "transport/CPacket.h"
#include "transport/IMediaStrategy.h"
#include "HostDoubles.h"
#include "transport/IStrategyApp.h"


// Everything posted to the error thread so far has reached the host.
inline bool DrainErrors() { return RunOn(ErrorThread()); }

// The host's callback: the codes it was given.

// A video strategy that records what its session asks of it.
class FakeStrategy final : public IMediaStrategy {
 public:
  FakeStrategy(const LinkKey* linkKey, IStrategyApp* app) : key(*linkKey), pApp(app) {}

  // The factory the session is given; keeps every strategy it made.
  static IMediaStrategy* Create(const LinkKey* key, IStrategyApp* app);
  static std::vector<RefPtr<FakeStrategy>> Created();
  static void Forget();

  void DeleteThis() override { delete this; }
  void OnRecvFrom(const char*, int, const char*, uint16_t) override {}
  void OnRecv(const char*, int) override {}
  void OnSent(int) override {}
  void OnClose(int) override {}
  void OnConnect(bool) override {}

  bool Init() override {
    ++nInits;
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    bStopped = true;
    pApp = nullptr;
  }
  void PushPacket(CPacket* packet) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    pushed.push_back(RefPtr<CPacket>(packet));
  }
  void GetStat(int32_t* capacity, int32_t* bufferedBytes) override { *capacity = *bufferedBytes = 0; }
  bool AddLink(const LinkKey* link, Larkspan::INetPeer* peer) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!bTakeLinks) return false;
    peers.push_back(peer);
    ++nLinks;
    return true;
  }
  void RemoveLink() override {}
  void OnTimer() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++nTimers;
  }
  int Timers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return nTimers;
  }
  uint16_t GetLinkCount() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return nLinks;
  }

  // A connection of this strategy ends, as its transport would report it.
  void CloseOneLink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (nLinks > 0) --nLinks;
    if (pApp) pApp->OnLinkClosed(&key);
  }
  // A peer sends a packet, as the strategy would pass it on.
  void Receive(CPacket* packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pApp) pApp->OnPacket(packet);
  }
  std::vector<uint16_t> PushedSequenceNumbers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint16_t> numbers;
    for (const RefPtr<CPacket>& packet : pushed) numbers.push_back(packet->GetSequenceNumber());
    return numbers;
  }
  bool IsStopped() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return bStopped;
  }

  const LinkKey key;
  int nInits = 0;
  bool bTakeLinks = true;
  std::mutex m_mutex;
  IStrategyApp* pApp;  // emptied by Stop
  bool bStopped = false;
  uint16_t nLinks = 0;
  int nTimers = 0;
  std::vector<Larkspan::INetPeer*> peers;
  std::vector<RefPtr<CPacket>> pushed;

 private:
  ~FakeStrategy() = default;
};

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

// A packet of `payloadType` with the frame type and packet position given.
inline RefPtr<CPacket> MakePacket(uint8_t payloadType, uint8_t frameType = 0, uint16_t packetSeq = 0,
                                  uint32_t payloadBytes = 16) {
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  std::vector<uint8_t> payload(payloadBytes, 0x5a);
  packet->BuildFromPayload(payload.data(), payloadBytes);
  packet->SetPayloadType(payloadType);
  packet->SetFrameType(frameType);
  packet->SetPacketSeq(packetSeq);
  return packet;
}
