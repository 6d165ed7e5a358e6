#pragma once
// A scriptable peer for unit tests: records every call, lets the test fire
// each event at the configured sink, accept or refuse Send, fail Resume.
//
// It keeps the real peer's contract:
// - Send refuses a null block, a length of 0 or less, a closed or ended
//   peer, and, once Open was called, a peer whose connect has not succeeded
//   (a peer never opened stands for one handed over already connected).
//   SendGathered takes its slices as one block and refuses as Send does,
//   and also a null or empty slice or a count out of range; it copies an
//   accepted block at once, so it releases it before it returns.
// - Events are delivered one at a time (unless AllowOverlappingEvents), with
//   the sink counted (AddRef before, Release after) and no lock of the peer
//   held, so a sink may call back in.
//   A Fire* call delivers before it returns, unless the peer is suspended:
//   then the event waits until Resume and the next DeliverPending (or Fire*),
//   which stands for the library's own thread picking it up.
// - PutBack bytes come again through OnRecv after Resume, before any event
//   that was waiting.
// - No event after Close; Close waits for an event running on another thread
//   (boundedly: after a lock cycle Close gives up and CloseTimedOut says so,
//   so the test fails instead of hanging).
// - GetConfig with null does nothing; SetConfig refuses null and a transport
//   other than TCP (a fresh peer's record has TCP).
// Every call, and the deleter below, is recorded by name in Calls().
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "larkspan/NetPeer.h"

class FakeNetPeer final : public Larkspan::INetPeer {
 public:
  FakeNetPeer();

  // The peer deleter code under test gets: frees nothing (the test owns the
  // peer), records "Delete".
  static void Delete(Larkspan::INetPeer* peer);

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
  bool SendGathered(const Larkspan::SendSlice* slices, int count, Larkspan::SendRelease release,
                    void* context) override;

  // Scripting
  void SetSendAccepted(bool accepted);
  void SetResumeResult(bool ok);
  void SetOpenResult(bool ok);
  void SetSetConfigResult(bool ok);
  // Runs once, inside the next event to be delivered: after the event counts
  // as running and the sink is held, before the sink is called.
  void BeforeNextEvent(std::function<void()> hook);
  // Lets events run on several threads at once, as when a test makes one
  // thread deliver while another thread's event is held up; by default a
  // second thread waits for the running event.
  void AllowOverlappingEvents();
  // An event of this peer that the calling thread is in, without a sink call:
  // Close waits for it as for any other.
  void BeginEvent();
  void EndEvent();

  // Events, delivered to the sink configured when each one runs (none when
  // it is null). A failed connect and a close end the connection.
  void FireConnect(bool ok);
  void FireRecv(const std::string& bytes);
  // Delivers exactly these arguments (a null block, a bad length); `data`
  // must live until the event was delivered.
  void FireRecvRaw(const char* data, int length);
  void FireSent(int bytes);
  void FireClose(int value = 0);
  // Fires OnSent for the last accepted block; false when none was sent.
  bool AckLast();
  // Delivers the events that waited while the peer was suspended (and the
  // put-back bytes), as the library does after Resume.
  void DeliverPending();

  // What happened
  std::vector<std::string> Calls() const;   // operation names, in order
  int Count(const std::string& call) const;  // how often `call` is in Calls()
  std::vector<std::string> Sent() const;    // blocks accepted by Send and SendGathered
  std::string SentBytes() const;            // ... one after the other
  std::vector<std::string> Attempts() const;  // every block given to Send and SendGathered
  std::string PutBackBytes() const;         // every block PutBack took
  Larkspan::NetPeerConfig Config() const;
  Larkspan::INetPeerSink* Sink() const;     // the configured sink
  bool IsClosed() const;
  bool IsSuspended() const;
  size_t PendingEvents() const;             // waiting for Resume
  int DroppedEvents() const;                // fired after Close, or cleared by it
  bool CloseTimedOut() const;               // Close gave up waiting for an event
  // Bounded waits, for tests on several threads: false when the bound passed.
  bool WaitCloseEntered() const;
  bool WaitInEvent() const;                 // some thread is in an event

 private:
  enum class Kind { kConnect, kRecv, kRecvRaw, kSent, kClose };
  struct Event {
    Kind kind;
    int nValue;
    std::string bytes;
    const char* pRaw = nullptr;  // kRecvRaw: the block, nValue its length
  };

  void Record(const char* call);
  // With the lock held: Send's rules for an attempted block.
  bool Take(std::string block);
  void Fire(Event event);
  // Called with the lock held (given up while each event runs).
  void Pump(std::unique_lock<std::mutex>& lock);
  static void Deliver(Larkspan::INetPeerSink* sink, const Event& event);
  bool RunningOn(std::thread::id thread) const;  // with the lock held
  void EndRunning(std::thread::id thread);        // with the lock held

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  Larkspan::NetPeerConfig m_config;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_sent;
  std::vector<std::string> m_attempts;
  std::function<void()> m_beforeNextEvent;
  std::string m_putBack;
  std::deque<Event> m_pending;
  size_t m_nPutBackAt = 0;  // where the next put-back block goes in m_pending
  int m_nDropped = 0;
  bool m_bSendAccepted = true;
  bool m_bResumeResult = true;
  bool m_bOpenResult = true;
  bool m_bSetConfigResult = true;
  bool m_bOverlap = false;
  bool m_bCloseEntered = false;
  bool m_bCloseTimedOut = false;
  bool m_bOpened = false;
  bool m_bConnected = false;
  bool m_bEnded = false;     // a failed connect or a close was fired
  bool m_bGone = false;      // ... and taken for delivery
  bool m_bClosed = false;
  bool m_bSuspended = false;
  std::vector<std::thread::id> m_running;  // threads inside an event, once each
};
