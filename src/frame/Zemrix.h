#pragma once
// The host's only header: the three exports, the facade CZemrix and the
// host-implemented IErrorCallback.
#include <mutex>

#include "frame/CCallBackInterface.h"
#include "frame/ErrorCodes.h"
#include "frame/IErrorCallback.h"
#include "frame/ZemrixApi.h"

// One camera feed. The order of the virtual operations is what hosts are
// compiled against: slot 0 destroys, then the ten below. Every operation is
// called from host threads; errors come back on the error thread only.
class CZemrix final : public CCallBackInterface {
 public:
  explicit CZemrix(IErrorCallback* callback) : m_pErrorCallback(callback) {}

  void DeleteThis() override;  // slot 0; AddRef and Release are slots 1 and 2
  virtual int ControlCamera(int command, int stop);
  virtual int OpenCamera(const char* deviceType, const char* address, int port, const char* user,
                         const char* password, int channel);
  virtual int Register(const char* room, const char* selfId, const char* serverAddress, int serverPort);
  virtual int Close();
  virtual int StartStreaming();
  virtual void StopStreaming();
  virtual int CreateLink(int mediaType, const char* peerId, int linkNumber);
  virtual void RestartCamera();

  // Runs on the error thread: hands `code` to the host's callback while one
  // is set, and forgets the callback when OnError returns 0.
  void DeliverError(uintptr_t code);

 private:
  ~CZemrix() = default;

  bool m_bStreaming = false;
  IErrorCallback* m_pErrorCallback;
  std::mutex m_mutex;  // guards m_pErrorCallback
};

// Starts the library once: error thread, peer network, task threads, cameras.
ZEMRIX_API bool InitZemrixSystem();
// A new facade holding one reference for the caller, or null without memory.
ZEMRIX_API CZemrix* CreateZemrix(IErrorCallback* callback);
// Close, then Release; null does nothing.
ZEMRIX_API void ReleaseZemrix(CZemrix* client);
