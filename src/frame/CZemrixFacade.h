#pragma once
#include <cstdint>
#include <mutex>

#include "frame/IErrorSink.h"
#include "frame/RefPtr.h"
#include "frame/Zemrix.h"

class CClientEnd;

// The library's facade: what CreateZemrix hands out. Forwards every
// operation to its endpoint, which OpenCamera creates and Close lets go.
// Used out of order it refuses: ERR_NOT_OPENED before OpenCamera,
// ERR_ALREADY_OPENED on a second OpenCamera, ERR_CLOSED after Close (Register
// still returns 0, and the operations without a result do nothing).
// Host threads call it one at a time; only the callback is locked.
class CZemrixFacade final : public CZemrix, public IErrorSink {
 public:
  explicit CZemrixFacade(IErrorCallback* callback);

  void DeleteThis() override { delete this; }
  int ControlCamera(int command, int stop) override;
  int OpenCamera(const char* deviceType, const char* address, int port, const char* user, const char* password,
                 int channel) override;
  int Register(const char* room, const char* selfId, const char* serverAddress, int serverPort) override;
  int Close() override;
  int StartStreaming() override;
  void StopStreaming() override;
  int CreateLink(int mediaType, const char* peerId, int linkNumber) override;
  void RestartCamera() override;

  // Queues `code` for the host's callback on the error thread; false when
  // that thread refuses work.
  bool PostError(int code) override;

  // What ZemrixGetStats reports: 0, or the facade's state error.
  int GetStats(ZemrixStats* stats);

  // Runs on the error thread: hands `code` to the host's callback while one
  // is set, and forgets the callback when OnError returns 0.
  void DeliverError(uintptr_t code);

  // For tests: the endpoint, null before OpenCamera and after Close.
  CClientEnd* Endpoint() const { return m_pEndpoint.Get(); }

 private:
  ~CZemrixFacade();
  // 0 when there is an endpoint to forward to, else the refusal.
  int EndpointState() const;

  RefPtr<CClientEnd> m_pEndpoint;  // counted; from OpenCamera until Close
  bool m_bStreaming = false;
  bool m_bClosed = false;
  IErrorCallback* m_pErrorCallback;  // borrowed from the host; guarded by m_mutex
  std::mutex m_mutex;
};
