#pragma once

class CHTTPConnector;

// Where a link connector reports the outcome of its attempt. Called on a
// peer-network thread with the connector's lock held: it only queues.
class IConnectorSink {
 public:
  virtual void OnConnectResult(CHTTPConnector* connector, bool established) = 0;

 protected:
  ~IConnectorSink() = default;
};
