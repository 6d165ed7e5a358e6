#pragma once
// The bridge's HTTP endpoint: the status page, the figures as JSON and as
// metrics, the links' recent history, and the control requests, which need
// the configured token. Requests run on the server's threads; a thread of
// its own samples the history.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Bridge.h"
#include "LinkHistory.h"

namespace httplib {
class Server;
}

class HttpApi {
 public:
  explicit HttpApi(Bridge* bridge);
  ~HttpApi();  // stops serving
  // Binds HOST:PORT (port 0: any free one); false when it cannot.
  bool Start(const std::string& host, int port);
  int Port() const { return m_nPort; }

 private:
  void Route();
  void SampleEverySecond();

  Bridge* const m_pBridge;  // borrowed; outlives this
  std::unique_ptr<httplib::Server> m_server;
  int m_nPort = 0;
  LinkHistory m_history;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_bStopping = false;
  std::thread m_serverThread;
  std::thread m_sampler;
};
