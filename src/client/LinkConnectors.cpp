/*
 * Adapts the connector interface to CHTTPConnector by plain forwarding. The adapter keeps no state
 * of its own; what an attempt has reached lives in the connector passed to each call, so one
 * shared object serves every caller.
 */
#include "client/LinkConnectors.h"

#include <new>

#include "client/CHTTPConnector.h"

namespace {

class CHttpLinkConnectors final : public ILinkConnectors {
 public:
  CHTTPConnector* Create() override { return new (std::nothrow) CHTTPConnector(); }
  bool Init(CHTTPConnector* connector, IConnectorSink* sink, const LinkRecord* link, const HostAddress* local,
            const HostAddress* server) override {
    return connector->Init(sink, link, local, server);
  }
  bool Start(CHTTPConnector* connector) override { return connector->Start(); }
  void Close(CHTTPConnector* connector) override { connector->Close(); }
  Larkspan::INetPeer* TakePeer(CHTTPConnector* connector) override { return connector->TakePeer(); }
  void GetLinkRecord(CHTTPConnector* connector, LinkRecord* out) override { connector->GetLinkRecord(out); }
  // Only the connect and reply limits are handed on; the relink, keep-alive and tick timings play
  // no part in a single attempt.
  bool CheckDeadline(CHTTPConnector* connector, uint32_t nowMs, const LinkTimings& timings) override {
    return connector->CheckDeadline(nowMs, timings.dwConnectMs, timings.dwReplyMs);
  }
  void DeletePeer(Larkspan::INetPeer* peer) override { DelNetPeer(peer); }
  const char* FailureCause(CHTTPConnector* connector) override { return connector->FailureCause(); }
};

}  // namespace

ILinkConnectors& HttpLinkConnectors() {
  // Built on the first call; C++ makes that initialization thread-safe.
  static CHttpLinkConnectors connectors;
  return connectors;
}
