#pragma once
#include <cstdint>

#include "client/LinkRecord.h"
#include "frame/CRefCount.h"
#include "platform/NetPeer.h"

class IConnectorSink;

// Sets up one link: connects to the media server through a peer, sends the
// 2048-byte link-setup request, reads the 2048-byte reply back into its link
// record and, on success, leaves the still-open peer suspended for the
// session that carries the media. Used for one attempt only; never retries.
// Table: DeleteThis, AddRef, Release, then the seven peer-sink operations.
class CHTTPConnector final : public CRefCount, public Larkspan::INetPeerSink {
 public:
  CHTTPConnector();

  void DeleteThis() override { delete this; }
  int AddRef() override { return CRefCount::AddRef(); }
  int Release() override { return CRefCount::Release(); }

  // `sink` is borrowed until Close. False when no peer can be made or
  // configured.
  bool Init(IConnectorSink* sink, const LinkRecord* link, const HostAddress* local, const HostAddress* server);
  bool Start();
  // Later events do nothing; closes and deletes the peer unless it was taken.
  void Close();
  // The established peer, now the caller's (after a successful report).
  Larkspan::INetPeer* TakePeer();
  void GetLinkRecord(LinkRecord* out);

  void OnRecvFrom(const char* data, int length, const char* host, uint16_t port) override {}
  void OnRecv(const char* data, int length) override;
  void OnSent(int bytes) override;
  void OnClose(int value) override;
  void OnConnect(bool ok) override;

 private:
  ~CHTTPConnector();
};
