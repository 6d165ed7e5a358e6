#pragma once
// A scriptable peer for unit tests: records every call, lets the test fire
// each event at the configured sink, accept or refuse Send, fail Resume.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NetPeer.h"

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

  // Events, delivered to the sink configured now (none when it is null).
  void FireConnect(bool ok);
  void FireRecv(const std::string& bytes);
  void FireSent(int bytes);
  void FireClose(int value);

  // What happened
  std::vector<std::string> Calls() const;   // operation names, in order
  std::vector<std::string> Sent() const;    // blocks accepted by Send
  std::string PutBackBytes() const;
  Larkspan::NetPeerConfig Config() const;
  bool IsClosed() const;
  bool IsSuspended() const;

 private:
  Larkspan::INetPeerSink* CurrentSink() const;
  void Record(const char* call);

  mutable std::mutex m_mutex;
  Larkspan::NetPeerConfig m_config;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_sent;
  std::string m_putBack;
  bool m_bSendAccepted = true;
  bool m_bResumeResult = true;
  bool m_bOpenResult = true;
  bool m_bClosed = false;
  bool m_bSuspended = false;
};
