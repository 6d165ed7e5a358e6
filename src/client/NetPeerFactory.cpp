/*
 * Hands out one shared, stateless factory that forwards to the peer-network library's own create
 * and delete functions.
 */
#include "client/NetPeerFactory.h"

namespace {

class CLibraryPeerFactory final : public INetPeerFactory {
 public:
  Larkspan::INetPeer* CreatePeer() override { return CreateNetPeer(); }
  void DeletePeer(Larkspan::INetPeer* peer) override { DelNetPeer(peer); }
};

}  // namespace

INetPeerFactory* LibraryPeerFactory() {
  static CLibraryPeerFactory factory;
  return &factory;
}
