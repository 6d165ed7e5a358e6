#pragma once
// A peer double for the connector's tests: records every call, fires events
// at the configured sink the way the peer-network library does (a reference
// held for the event, Close waiting for an event running on another thread),
// and a factory that keeps its peers for inspection after they were deleted.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/NetPeerFactory.h"
#include "larkspan/NetPeer.h"

class RecordingPeer final : public Larkspan::INetPeer {
 public:
  RecordingPeer();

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
  bool bOpenResult = true;
  bool bSendAccepted = true;
  bool bSetConfigAccepted = true;
  // Runs inside each event, after it counts as running, before the sink.
  std::function<void()> beforeEvent;

  // Events; nothing when the configured sink is null.
  void FireConnect(bool ok);
  void FireRecv(const std::string& bytes);
  void FireSent(int bytes);
  void FireClose(int value);

  // What happened
  std::vector<std::string> Calls() const;
  std::vector<std::string> Sent() const;
  std::string PutBackBytes() const;
  Larkspan::NetPeerConfig Config() const;
  bool bDeleted = false;           // set by the factory
  bool CloseTimedOut() const;      // Close gave up waiting for an event
  // Blocks until Close was entered (or a bound passed).
  bool WaitCloseEntered();

 private:
  void Fire(const std::function<void(Larkspan::INetPeerSink*)>& deliver);
  void Record(const std::string& call);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  Larkspan::NetPeerConfig m_config;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_sent;
  std::string m_putBack;
  bool m_bClosed = false;
  bool m_bCloseEntered = false;
  bool m_bCloseTimedOut = false;
  int m_nRunningEvents = 0;
};

class RecordingPeerFactory final : public INetPeerFactory {
 public:
  Larkspan::INetPeer* CreatePeer() override;
  void DeletePeer(Larkspan::INetPeer* peer) override;

  bool bCreate = true;
  // Every peer handed out, alive until the factory ends.
  std::vector<std::unique_ptr<RecordingPeer>> peers;
  RecordingPeer* Last() { return peers.empty() ? nullptr : peers.back().get(); }
};
