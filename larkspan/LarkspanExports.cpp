// The library's exported functions.
#include "CNetPeer.h"
#include "CNetService.h"

// Reduces the service's yes or no to the int of the interface: 1 when the threads started, 0 when
// not.
int InitLarkspan(int threads) { return Larkspan::CNetService::Instance().Start(threads) ? 1 : 0; }

Larkspan::INetPeer* CreateNetPeer() {
  // The peer is built on the service's io_context; while the service has none, no peer is made.
  asio::io_context* context = Larkspan::CNetService::Instance().Context();
  return context ? Larkspan::CNetPeer::Create(*context) : nullptr;
}

void DelNetPeer(Larkspan::INetPeer* peer) {
  // Every peer this library hands out is a CNetPeer.
  if (peer) static_cast<Larkspan::CNetPeer*>(peer)->Delete();
}

bool GetNetPeerDelivery(Larkspan::INetPeer* peer, Larkspan::NetPeerDelivery* delivery) {
  if (!delivery) return false;
  *delivery = Larkspan::NetPeerDelivery{};
  return peer && static_cast<Larkspan::CNetPeer*>(peer)->Delivery(delivery);
}
