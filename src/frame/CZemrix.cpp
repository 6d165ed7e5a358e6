/*
 * Answers the host's operations without an endpoint: opening, controlling and linking are refused,
 * while Register reports 0. Errors are delivered by DeliverError, which calls the host's callback
 * under m_mutex; Close clears the callback under the same lock.
 */
#include "frame/Zemrix.h"

#include <new>

// The client endpoint that these operations forward to does not exist yet:
// until it does they are refused with ERR_TASK_REFUSED.

void CZemrix::DeleteThis() { delete this; }

int CZemrix::ControlCamera(int, int) { return ERR_TASK_REFUSED; }

int CZemrix::OpenCamera(const char*, const char*, int, const char*, const char*, int) {
  return ERR_TASK_REFUSED;
}

int CZemrix::Register(const char*, const char*, const char*, int) { return 0; }

int CZemrix::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pErrorCallback = nullptr;
  return 0;
}

int CZemrix::StartStreaming() {
  if (m_bStreaming) return 0;
  return ERR_TASK_REFUSED;
}

void CZemrix::StopStreaming() { m_bStreaming = false; }

int CZemrix::CreateLink(int, const char*, int) { return ERR_TASK_REFUSED; }

void CZemrix::RestartCamera() {}

void CZemrix::DeliverError(uintptr_t code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pErrorCallback && m_pErrorCallback->OnError(this, static_cast<int>(static_cast<intptr_t>(code))) == 0)
    m_pErrorCallback = nullptr;
}

CZemrix* CreateZemrix(IErrorCallback* callback) { return new (std::nothrow) CZemrix(callback); }

void ReleaseZemrix(CZemrix* client) {
  if (client == nullptr) return;
  // Close comes first because a queued error task may hold its own reference and run after this
  // Release; it then finds no callback.
  client->Close();
  client->Release();
}
