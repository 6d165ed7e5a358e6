#pragma once
// Doubles for the audio session and strategy tests: a peer that records
// every call and delivers events the way the peer-network library does (its
// Close waits for an event running on another thread), a session owner that
// records what it is told, and packets that pass the receive checks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/RefPtr.h"
#include "Signal.h"
#include "larkspan/NetPeer.h"
#include "transport/CPacket.h"
#include "transport/ISessionOwner.h"
#include "transport/LinkKey.h"

class AudioTestPeer final : public Larkspan::INetPeer {
 public:
  AudioTestPeer() {
    std::memset(&m_config, 0, sizeof m_config);
    m_config.dwTransport = Larkspan::kTransportTcp;
  }

  // The deleter the strategies get in these tests: the test owns the object.
  static void Delete(Larkspan::INetPeer* peer) { static_cast<AudioTestPeer*>(peer)->Record("Delete"); }

  // Scripting.
  void SetSendAccepted(bool accepted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSendAccepted = accepted;
  }
  void SetResumeResult(bool ok) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bResumeResult = ok;
  }
  // Runs inside Close, before Close waits for a running event.
  std::function<void()> onClose;

  // INetPeer
  void GetConfig(Larkspan::NetPeerConfig* config) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Record("GetConfig");
    if (config) *config = m_config;
  }
  bool SetConfig(const Larkspan::NetPeerConfig* config) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Record("SetConfig");
    if (!config) return false;
    m_config = *config;
    return true;
  }
  bool Open() override { return false; }
  void Close() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      Record("Close");
      m_bClosed = true;
    }
    if (onClose) onClose();
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    // Bounded, so that a lock cycle fails the test instead of hanging it.
    if (!m_eventDone.wait_for(lock, std::chrono::seconds(5),
                              [&] { return !m_bDelivering || m_deliveringThread == me; }))
      m_bCloseTimedOut = true;
  }
  void Suspend() override {}
  bool Resume() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Record("Resume");
    return m_bResumeResult;
  }
  bool SendTo(const void*, int, const char*, uint16_t) override { return false; }
  bool Send(const void* data, int length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Record("Send");
    std::string block(static_cast<const char*>(data), static_cast<size_t>(length));
    m_attempts.push_back(block);
    if (!m_bSendAccepted || m_bClosed) return false;
    m_sent.push_back(block);
    return true;
  }
  void PutBack(const void*, int) override {}

  // Events, to the configured sink, counted while they run.
  void FireRecv(const std::string& bytes) {
    Deliver([&](Larkspan::INetPeerSink* sink) { sink->OnRecv(bytes.data(), static_cast<int>(bytes.size())); });
  }
  void FireSent(int bytes) {
    Deliver([&](Larkspan::INetPeerSink* sink) { sink->OnSent(bytes); });
  }
  void FireClose(int value) {
    Deliver([&](Larkspan::INetPeerSink* sink) { sink->OnClose(value); });
  }
  // An event of this peer that has begun on the calling thread.
  void BeginEvent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDelivering = true;
    m_deliveringThread = std::this_thread::get_id();
  }
  void EndEvent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDelivering = false;
    m_eventDone.notify_all();
  }
  Larkspan::INetPeerSink* Sink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.pSink;
  }

  // What happened.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }
  std::vector<std::string> Attempts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attempts;
  }
  std::string SentBytes() {
    std::string all;
    for (const std::string& block : Sent()) all += block;
    return all;
  }
  bool CloseTimedOut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bCloseTimedOut;
  }
  int Count(const std::string& call) {
    int n = 0;
    for (const std::string& c : Calls()) n += c == call;
    return n;
  }

 private:
  void Record(const char* call) { m_calls.emplace_back(call); }

  template <class F>
  void Deliver(F event) {
    Larkspan::INetPeerSink* sink = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_bClosed || !m_config.pSink) return;
      sink = m_config.pSink;
      sink->AddRef();
    }
    BeginEvent();
    event(sink);
    EndEvent();
    sink->Release();
  }

  std::mutex m_mutex;
  std::condition_variable m_eventDone;
  Larkspan::NetPeerConfig m_config;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_attempts;
  std::vector<std::string> m_sent;
  bool m_bSendAccepted = true;
  bool m_bResumeResult = true;
  bool m_bClosed = false;
  bool m_bDelivering = false;
  bool m_bCloseTimedOut = false;
  std::thread::id m_deliveringThread;
};

class RecordingOwner final : public ISessionOwner {
 public:
  struct Closed {
    int mediaType;
    LinkKey key;
  };

  void OnSessionPacket(CPacket* packet) override {
    m_signal.Update([&] {
      m_packets.emplace_back(reinterpret_cast<const char*>(packet->GetData()), packet->GetLength());
    });
  }
  void OnSessionLinkClosed(int mediaType, const LinkKey* key) override {
    m_signal.Update([&] { m_closed.push_back(Closed{mediaType, *key}); });
  }
  std::vector<std::string> Packets() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_packets;
  }
  bool WaitPackets(size_t count) {
    return m_signal.Wait([&] { return m_packets.size() >= count; });
  }
  bool WaitPacketsOfLength(size_t length, size_t count) {
    return m_signal.Wait([&] {
      size_t n = 0;
      for (const std::string& p : m_packets) n += p.size() == length;
      return n >= count;
    });
  }
  std::vector<Closed> ClosedLinks() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_closed;
  }

 private:
  Signal m_signal;
  std::vector<std::string> m_packets;
  std::vector<Closed> m_closed;
};

// A packet of `length` bytes in all (at least 41) that passes the receive
// checks, payload bytes counting up from `seed`.
inline RefPtr<CPacket> MakeAudioPacket(uint32_t length, uint8_t seed = 0, uint8_t payloadType = 0) {
  std::vector<uint8_t> payload(length - CPacketView::kHeaderSize);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(seed + i);
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  packet->BuildFromPayload(payload.data(), static_cast<uint32_t>(payload.size()));
  packet->SetSourceId(0x12, 0x34);
  packet->SetPayloadType(payloadType);
  return packet;
}

inline std::string BytesOf(const CPacket& packet) {
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

// Tag, little-endian length, the bytes.
inline std::string RecordOf(const std::string& bytes) {
  std::string record = "Tq8R";
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>(length >> (8 * i)));
  return record + bytes;
}
inline std::string RecordOf(const CPacket& packet) { return RecordOf(BytesOf(packet)); }

inline int RefCountOf(CPacket& packet) {
  const int count = packet.AddRef() - 1;
  packet.Release();
  return count;
}
