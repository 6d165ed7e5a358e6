#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "buffer/CGopArea.h"
#include "platform/ThreadAnnotations.h"
#include "transport/IMediaStrategy.h"
#include "transport/IStrategyApp.h"

class CSingleTrans;

// Sends one video stream over any number of parallel stream connections to
// one peer: buffers it by GOP, hands each idle connection the oldest packet
// waiting, and thins the buffered GOPs when they outgrow what the
// connections carry. Every operation holds m_mutex for its whole run,
// including its calls into the session.
class CMSStrategy final : public IMediaStrategy {
 public:
  // `app` is borrowed until Stop.
  CMSStrategy(const LinkKey* key, IStrategyApp* app);

  void DeleteThis() override { delete this; }

  // INetPeerSink: OnRecv takes one complete received stream record; the
  // other events do nothing (the strategy is never a peer's sink itself).
  void OnRecvFrom(const char* data, int length, const char* host, uint16_t port) override {}
  void OnRecv(const char* data, int length) override;
  void OnSent(int bytes) override {}
  void OnClose(int value) override {}
  void OnConnect(bool ok) override {}

  bool Init() override;
  void Stop() override;
  void PushPacket(CPacket* packet) override;
  void GetStat(int32_t* capacity, int32_t* bufferedBytes) override;
  bool AddLink(const LinkKey* link, Larkspan::INetPeer* peer) override;
  void RemoveLink() override;
  uint16_t GetLinkCount() override;
  void OnTimer() override;

  // Called by a connection after its peer reported a sent block.
  void OnTransSent(CSingleTrans* trans);
  // Called by a connection whose peer closed.
  void RemoveTrans(CSingleTrans* trans);

 private:
  ~CMSStrategy();
};
