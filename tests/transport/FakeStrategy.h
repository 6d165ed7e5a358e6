#pragma once
// A video strategy that only records, and packets to push to it: for the
// tests of the sessions and of the endpoint that hold strategies.
#include <cstdint>
#include <mutex>
#include <vector>

#include "buffer/CPacket.h"
#include "frame/RefPtr.h"
#include "transport/IMediaStrategy.h"
#include "transport/IStrategyApp.h"
#include "transport/LinkKey.h"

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
