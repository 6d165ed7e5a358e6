#pragma once
#include <cstdint>

#include "transport/LinkKey.h"

class CPacket;

// The endpoint as its session holder sees it. Called on peer-network threads:
// each operation only queues work on the endpoint's task thread.
class IEPApp {
 public:
  // Media a conference peer sent; the caller keeps its reference.
  virtual void OnVideoPacket(CPacket* packet) = 0;
  virtual void OnAudioPacket(CPacket* packet) = 0;
  // A link of a session ended; `idLow`/`idHigh` are the holder's identifier.
  virtual void OnLinkClosed(int mediaType, uint32_t idLow, uint32_t idHigh, const LinkKey* key) = 0;

 protected:
  ~IEPApp() = default;
};
