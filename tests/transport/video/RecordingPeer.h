#pragma once
// A peer double for the video strategy's tests: records the blocks it
// accepts, refuses on request, fires events at its configured sink on the
// calling thread, and, like the real library, makes Close wait for an event
// of this peer running on another thread (boundedly: a test that would
// deadlock records the timeout instead of hanging).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "larkspan/NetPeer.h"

class RecordingPeer final : public Larkspan::INetPeer {
 public:
  RecordingPeer() { std::memset(&m_config, 0, sizeof m_config); }

  // Frees nothing: the test owns its peers. Usable as a CSingleTrans::PeerDeleter.
  static void MarkDeleted(Larkspan::INetPeer* peer) {
    auto* self = static_cast<RecordingPeer*>(peer);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    ++self->m_nDeleted;
  }

  void GetConfig(Larkspan::NetPeerConfig* config) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    *config = m_config;
  }
  bool SetConfig(const Larkspan::NetPeerConfig* config) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = *config;
    return true;
  }
  bool Open() override { return false; }
  void Close() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nClosed;
    m_cv.notify_all();
    const std::thread::id me = std::this_thread::get_id();
    if (!m_cv.wait_for(lock, std::chrono::seconds(5), [&] {
          for (const std::thread::id& running : m_running)
            if (running != me) return false;
          return true;
        }))
      m_bCloseTimedOut = true;
  }
  void Suspend() override {}
  bool Resume() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nResumed;
    return m_bResumeResult;
  }
  bool SendTo(const void*, int, const char*, uint16_t) override { return false; }
  bool Send(const void* data, int length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bAccept || m_nClosed > 0 || !data || length <= 0) return false;
    m_sent.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    return true;
  }
  void PutBack(const void*, int) override {}

  // Scripting
  void SetAccept(bool accept) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAccept = accept;
  }
  void SetResumeResult(bool ok) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bResumeResult = ok;
  }

  // Events, as the library delivers them: the sink is held for the call.
  void FireRecv(const std::string& bytes) {
    Fire([&](Larkspan::INetPeerSink* s) { s->OnRecv(bytes.data(), static_cast<int>(bytes.size())); });
  }
  void FireRecvRaw(const char* data, int length) {
    Fire([&](Larkspan::INetPeerSink* s) { s->OnRecv(data, length); });
  }
  void FireSent(int bytes) {
    Fire([&](Larkspan::INetPeerSink* s) { s->OnSent(bytes); });
  }
  void FireClose(int value = 0) {
    Fire([&](Larkspan::INetPeerSink* s) { s->OnClose(value); });
  }
  // Fires the last block's OnSent; false when nothing was sent.
  bool AckLast() {
    const std::vector<std::string> sent = Sent();
    if (sent.empty()) return false;
    FireSent(static_cast<int>(sent.back().size()));
    return true;
  }

  // An event that starts now and waits, inside, until Close has been called
  // (bounded), then runs `inside`. For lock-order tests on another thread.
  template <class F>
  void EventAwaitingClose(F inside) {
    Larkspan::INetPeerSink* sink = BeginEvent();
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_nClosed > 0; });
    }
    if (sink) inside(sink);
    EndEvent(sink);
  }
  bool WaitInEvent() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !m_running.empty(); });
  }

  // What happened
  std::vector<std::string> Sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }
  std::string SentBytes() const {
    std::string all;
    for (const auto& block : Sent()) all += block;
    return all;
  }
  Larkspan::INetPeerSink* Sink() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.pSink;
  }
  int Closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nClosed;
  }
  int Deleted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nDeleted;
  }
  int Resumed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nResumed;
  }
  bool CloseTimedOut() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bCloseTimedOut;
  }

 private:
  Larkspan::INetPeerSink* BeginEvent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nClosed > 0) {  // no event after Close
      m_running.push_back(std::this_thread::get_id());
      return nullptr;
    }
    Larkspan::INetPeerSink* sink = m_config.pSink;
    if (sink) sink->AddRef();
    m_running.push_back(std::this_thread::get_id());
    m_cv.notify_all();
    return sink;
  }
  void EndEvent(Larkspan::INetPeerSink* sink) {
    if (sink) sink->Release();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running.erase(std::find(m_running.begin(), m_running.end(), std::this_thread::get_id()));
    m_cv.notify_all();
  }
  template <class F>
  void Fire(F call) {
    Larkspan::INetPeerSink* sink = BeginEvent();
    if (sink) call(sink);
    EndEvent(sink);
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  Larkspan::NetPeerConfig m_config;
  std::vector<std::string> m_sent;
  bool m_bAccept = true;
  bool m_bResumeResult = true;
  std::vector<std::thread::id> m_running;  // threads inside an event of this peer
  int m_nClosed = 0;
  int m_nDeleted = 0;
  int m_nResumed = 0;
  bool m_bCloseTimedOut = false;
};
