#pragma once
#include "transport/LinkKey.h"

class CPacket;

// What a media session reports to the session holder that owns it. Called on
// peer-network threads with a strategy's lock held: the holder only forwards
// to the endpoint, which queues.
class ISessionOwner {
 public:
  // A packet a peer sent; the caller keeps its reference.
  virtual void OnSessionPacket(CPacket* packet) = 0;
  // A link of the session ended. `mediaType` 1 video, 0 audio.
  virtual void OnSessionLinkClosed(int mediaType, const LinkKey* key) = 0;

 protected:
  ~ISessionOwner() = default;
};
