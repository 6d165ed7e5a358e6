#pragma once
#include "transport/LinkKey.h"

class CPacket;

// What a media strategy reports to its session. Called on peer-network
// threads with the strategy's lock held: implementations only forward or
// queue, and never call back into the strategy. Table order fixed.
class IStrategyApp {
 public:
  // A packet arrived from the peer. The strategy releases its own reference
  // after the call; the session takes one if it keeps the packet.
  virtual void OnPacket(CPacket* packet) = 0;
  // A connection of this strategy ended; `key` is the strategy's own.
  virtual void OnLinkClosed(const LinkKey* key) = 0;

 protected:
  ~IStrategyApp() = default;
};
