#pragma once
// The sink a real peer has while it connects, standing in for the link
// connector: WaitConnected tells whether the connect succeeded (false when the
// peer closed first, or after a generous bound).
#include <cstdint>
#include <mutex>

#include "Signal.h"
#include "larkspan/NetPeer.h"

class ConnectSink final : public Larkspan::INetPeerSink {
 public:
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  void OnRecvFrom(const char*, int, const char*, uint16_t) override {}
  void OnRecv(const char*, int) override {}
  void OnSent(int) override {}
  void OnClose(int) override { m_signal.Update([&] { m_bDone = true; }); }
  void OnConnect(bool ok) override {
    m_signal.Update([&] {
      m_bDone = true;
      m_bOk = ok;
    });
  }
  bool WaitConnected() {
    if (!m_signal.Wait([&] { return m_bDone; })) return false;
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_bOk;
  }

 private:
  Signal m_signal;
  bool m_bDone = false;
  bool m_bOk = false;
};
