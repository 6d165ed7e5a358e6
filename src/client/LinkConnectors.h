#pragma once
#include <cstdint>

#include "client/LinkRecord.h"
#include "client/LinkTimings.h"
#include "larkspan/NetPeer.h"

class CHTTPConnector;
class IConnectorSink;

// How the endpoint makes and drives its link connectors. The library's one
// forwards to CHTTPConnector; tests put a scripted one in its place. Called
// on the endpoint's task thread only, with no lock held.
class ILinkConnectors {
 public:
  // A new connector holding one reference for the caller, or null.
  virtual CHTTPConnector* Create() = 0;
  virtual bool Init(CHTTPConnector* connector, IConnectorSink* sink, const LinkRecord* link,
                    const HostAddress* local, const HostAddress* server) = 0;
  virtual bool Start(CHTTPConnector* connector) = 0;
  virtual void Close(CHTTPConnector* connector) = 0;
  virtual Larkspan::INetPeer* TakePeer(CHTTPConnector* connector) = 0;
  virtual void GetLinkRecord(CHTTPConnector* connector, LinkRecord* out) = 0;
  // Fails the attempt (reported as any failure) once it has outlasted its
  // deadline at `nowMs`; true when it did so now.
  virtual bool CheckDeadline(CHTTPConnector* connector, uint32_t nowMs, const LinkTimings& timings) = 0;
  // Frees a peer that no session took; its Close has been called.
  virtual void DeletePeer(Larkspan::INetPeer* peer) = 0;
  // Why a connector reported failure (a static text), or null.
  virtual const char* FailureCause(CHTTPConnector* connector) = 0;

 protected:
  ~ILinkConnectors() = default;
};

// Real connectors over the peer-network library. Process-wide, stateless.
ILinkConnectors& HttpLinkConnectors();
