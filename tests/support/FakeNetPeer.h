#pragma once
// A scriptable peer for unit tests: records every call, lets the test fire
// each event at the configured sink, accept or refuse Send, fail Resume.
//
// It keeps the real peer's contract:
// - Send refuses a null block, a length of 0 or less, a closed or ended
//   peer, and, once Open was called, a peer whose connect has not succeeded
//   (a peer never opened stands for one handed over already connected).
// - Events are delivered one at a time, with the sink counted (AddRef before,
//   Release after) and no lock of the peer held, so a sink may call back in.
//   A Fire* call delivers before it returns, unless the peer is suspended:
//   then the event waits until Resume and the next DeliverPending (or Fire*),
//   which stands for the library's own thread picking it up.
// - PutBack bytes come again through OnRecv after Resume, before any event
//   that was waiting.
// - No event after Close; Close waits for an event running on another thread.
// - GetConfig with null does nothing; SetConfig refuses null and a transport
//   other than TCP (a fresh peer's record has TCP).
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "larkspan/NetPeer.h"

class FakeNetPeer final : public Larkspan::INetPeer {
 public:
  FakeNetPeer();

  // INetPeer
  void GetConfig(Larkspan::NetPeerConfig* config) override;
  bool SetConfig(const Larkspan::NetPeerConfig* config) override;
  bool Open() override;
  void Close() override;
  void Suspend() override;
  bool Resume() override;
  bool SendTo(const void* data, int length, const char* host, uint16_t port) override;
  bool Send(const void* data, int length) override;
  void PutBack(const void* data, int length) override;

  // Scripting
  void SetSendAccepted(bool accepted);
  void SetResumeResult(bool ok);
  void SetOpenResult(bool ok);

  // Events, delivered to the sink configured when each one runs (none when
  // it is null). A failed connect and a close end the connection.
  void FireConnect(bool ok);
  void FireRecv(const std::string& bytes);
  void FireSent(int bytes);
  void FireClose(int value);
  // Delivers the events that waited while the peer was suspended (and the
  // put-back bytes), as the library does after Resume.
  void DeliverPending();

  // What happened
  std::vector<std::string> Calls() const;   // operation names, in order
  std::vector<std::string> Sent() const;    // blocks accepted by Send
  std::string PutBackBytes() const;         // every block PutBack took
  Larkspan::NetPeerConfig Config() const;
  bool IsClosed() const;
  bool IsSuspended() const;
  size_t PendingEvents() const;             // waiting for Resume
  int DroppedEvents() const;                // fired after Close, or cleared by it

 private:
  enum class Kind { kConnect, kRecv, kSent, kClose };
  struct Event {
    Kind kind;
    int nValue;
    std::string bytes;
  };

  void Record(const char* call);
  void Fire(Event event);
  // Called with the lock held (given up while each event runs).
  void Pump(std::unique_lock<std::mutex>& lock);
  static void Deliver(Larkspan::INetPeerSink* sink, const Event& event);

  mutable std::mutex m_mutex;
  std::condition_variable m_eventDone;
  Larkspan::NetPeerConfig m_config;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_sent;
  std::string m_putBack;
  std::deque<Event> m_pending;
  size_t m_nPutBackAt = 0;  // where the next put-back block goes in m_pending
  int m_nDropped = 0;
  bool m_bSendAccepted = true;
  bool m_bResumeResult = true;
  bool m_bOpenResult = true;
  bool m_bOpened = false;
  bool m_bConnected = false;
  bool m_bEnded = false;     // a failed connect or a close was fired
  bool m_bGone = false;      // ... and taken for delivery
  bool m_bClosed = false;
  bool m_bSuspended = false;
  bool m_bDelivering = false;
  std::thread::id m_deliveringThread;
};
