#pragma once
// A peer factory for the connector's tests: hands out FakeNetPeers and keeps
// them for inspection after they were deleted (deleting records "Delete").
#include <memory>
#include <vector>

#include "FakeNetPeer.h"
#include "client/NetPeerFactory.h"

class FakeNetPeerFactory final : public INetPeerFactory {
 public:
  Larkspan::INetPeer* CreatePeer() override {
    if (!bCreate) return nullptr;
    peers.push_back(std::make_unique<FakeNetPeer>());
    return peers.back().get();
  }
  void DeletePeer(Larkspan::INetPeer* peer) override { FakeNetPeer::Delete(peer); }

  bool bCreate = true;
  // Every peer handed out, alive until the factory ends.
  std::vector<std::unique_ptr<FakeNetPeer>> peers;
  FakeNetPeer* Last() { return peers.empty() ? nullptr : peers.back().get(); }
};
