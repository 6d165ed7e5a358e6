#pragma once
// A peer sink that records every event, can act inside an event (hooks), and
// notices events that overlap or come after the test's Close returned.
#include <atomic>
#include <functional>
#include <string>

#include "Signal.h"
#include "larkspan/NetPeer.h"

struct SinkLog {
  int nConnects = 0;
  bool bConnectOk = false;
  std::string received;
  int nRecvEvents = 0;
  int nSent = 0;
  long long nSentBytes = 0;
  int nCloses = 0;
  int nCloseValue = 0;
  int nBegun = 0;        // events that have started
  int nReturned = 0;     // events that have run to their end
  int nLate = 0;         // events begun after MarkClosed
  bool bOverlap = false;
};

class RecordingSink final : public Larkspan::INetPeerSink {
 public:
  // Hooks run inside the event, after it was recorded.
  std::function<void(const char*, int)> onRecv;
  std::function<void(int)> onSent;
  std::function<void(int)> onClose;
  std::function<void(bool)> onConnect;
  bool bKeepBytes = true;

  // Sinks that take turns on one peer share one counter of running events.
  void ShareRunning(std::atomic<int>* running) { m_pRunning = running; }
  // Called right after the peer's Close returned.
  void MarkClosed() { m_bClosed = true; }

  int AddRef() override;
  int Release() override;
  int Refs();
  // The peer gives its last reference back after an event that closed it
  // from inside has returned; the sink must live until then.
  bool WaitReleased();

  void OnRecvFrom(const char*, int, const char*, uint16_t) override {}
  void OnRecv(const char* data, int length) override;
  void OnSent(int bytes) override;
  void OnClose(int value) override;
  void OnConnect(bool ok) override;

  template <class P>
  bool Wait(P predicate, std::chrono::seconds bound = std::chrono::seconds(60)) {
    return m_signal.Wait([&] { return predicate(m_log); }, bound);
  }
  SinkLog Log();

 private:
  template <class Record, class Hook>
  void Event(Record record, Hook hook);

  std::atomic<int> m_ownRunning{0};
  std::atomic<int>* m_pRunning = &m_ownRunning;
  std::atomic<bool> m_bClosed{false};
  Signal m_signal;
  SinkLog m_log;
  int m_nRefs = 0;
};
