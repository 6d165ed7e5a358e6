#pragma once
#include "larkspan/NetPeer.h"

// Where a link connector gets its peer and where it gives it back. The
// library's factory is the one the system uses; tests give their own.
class INetPeerFactory {
 public:
  // A new, unconfigured peer, or null.
  virtual Larkspan::INetPeer* CreatePeer() = 0;
  // Frees a peer after its Close.
  virtual void DeletePeer(Larkspan::INetPeer* peer) = 0;

 protected:
  ~INetPeerFactory() = default;
};

// CreateNetPeer and DelNetPeer of the peer-network library; lives for the
// whole process.
INetPeerFactory* LibraryPeerFactory();
