#pragma once
#include <cstdint>
#include <mutex>

#include "frame/Zemrix.h"

// The library's facade: what CreateZemrix hands out.
class CZemrixFacade final : public CZemrix {
 public:
  explicit CZemrixFacade(IErrorCallback* callback) : m_pErrorCallback(callback) {}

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

  // Runs on the error thread: hands `code` to the host's callback while one
  // is set, and forgets the callback when OnError returns 0.
  void DeliverError(uintptr_t code);

 private:
  ~CZemrixFacade() = default;

  bool m_bStreaming = false;
  IErrorCallback* m_pErrorCallback;
  std::mutex m_mutex;  // guards m_pErrorCallback
};
