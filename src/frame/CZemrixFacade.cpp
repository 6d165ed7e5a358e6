#include "frame/CZemrixFacade.h"

#include <new>

// The client endpoint that these operations forward to does not exist yet:
// until it does they are refused with ERR_TASK_REFUSED.

int CZemrixFacade::ControlCamera(int, int) { return ERR_TASK_REFUSED; }

int CZemrixFacade::OpenCamera(const char*, const char*, int, const char*, const char*, int) {
  return ERR_TASK_REFUSED;
}

int CZemrixFacade::Register(const char*, const char*, const char*, int) { return 0; }

int CZemrixFacade::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pErrorCallback = nullptr;
  return 0;
}

int CZemrixFacade::StartStreaming() {
  if (m_bStreaming) return 0;
  return ERR_TASK_REFUSED;
}

void CZemrixFacade::StopStreaming() { m_bStreaming = false; }

int CZemrixFacade::CreateLink(int, const char*, int) { return ERR_TASK_REFUSED; }

void CZemrixFacade::RestartCamera() {}

void CZemrixFacade::DeliverError(uintptr_t code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pErrorCallback && m_pErrorCallback->OnError(this, static_cast<int>(static_cast<intptr_t>(code))) == 0)
    m_pErrorCallback = nullptr;
}

CZemrix* CreateZemrix(IErrorCallback* callback) { return new (std::nothrow) CZemrixFacade(callback); }

void ReleaseZemrix(CZemrix* client) {
  if (client == nullptr) return;
  client->Close();
  client->Release();
}
