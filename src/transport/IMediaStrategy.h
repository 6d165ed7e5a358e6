#pragma once
#include <cstdint>

#include "frame/CRefCount.h"
#include "larkspan/NetPeer.h"
#include "transport/LinkKey.h"

class CPacket;

// Carries the packets of one media stream between this endpoint and one
// conference peer. Created with a count of 1 that belongs to its creator.
// Table order fixed: the seven peer-sink operations, then Init .. OnTimer;
// the second base's table holds DeleteThis, AddRef, Release.
class IMediaStrategy : public Larkspan::INetPeerSink, public CRefCount {
 public:
  // Both bases count on the CRefCount part.
  int AddRef() override { return CRefCount::AddRef(); }
  int Release() override { return CRefCount::Release(); }

  virtual bool Init() = 0;
  // Forgets the session and closes every connection; before the session's
  // final Release.
  virtual void Stop() = 0;
  // A packet to send; the caller keeps its reference.
  virtual void PushPacket(CPacket* packet) = 0;
  virtual void GetStat(int32_t* capacity, int32_t* bufferedBytes) = 0;
  // Takes over a linked peer: true, the strategy owns it; false, the caller
  // still does.
  virtual bool AddLink(const LinkKey* link, Larkspan::INetPeer* peer) = 0;
  // Closes one connection.
  virtual void RemoveLink() = 0;
  virtual uint16_t GetLinkCount() = 0;
  // Keep-alive: pushes the control packet.
  virtual void OnTimer();

 protected:
  ~IMediaStrategy() = default;
};
