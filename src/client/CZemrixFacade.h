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
// Any host thread may call any operation, also while another closes or
// releases the facade (a thread that may still call then holds a reference
// of its own): each call holds the endpoint by a reference of its own.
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
  CClientEnd* Endpoint();

 private:
  ~CZemrixFacade();
  // The endpoint to forward to, or empty with the refusal in `*state`.
  RefPtr<CClientEnd> TakeEndpoint(int* state);
  // Claims the change of the streaming flag to `streaming`; false when it
  // is already so or there is no endpoint.
  bool ClaimStreaming(bool streaming, RefPtr<CClientEnd>* endpoint, int* state);

  // Guards the endpoint and the flags; never held across a call out.
  std::mutex m_stateMutex;
  RefPtr<CClientEnd> m_pEndpoint;  // counted; from OpenCamera until Close
  bool m_bStreaming = false;
  bool m_bClosed = false;
  // Held while the host's callback runs, so none runs once Close returns.
  std::mutex m_callbackMutex;
  IErrorCallback* m_pErrorCallback;  // borrowed from the host
};
