/*
 * Checks the facade's state, turns identifier text into halves and passes each host operation on
 * to the endpoint. OpenCamera creates that endpoint, and Close detaches it for good, since
 * m_bClosed is never reset. Errors take the opposite way: PostError queues a code on the error
 * thread, where DeliverError calls the host. The two sides share only the callback pointer, which
 * m_mutex guards.
 */
#include "frame/CZemrixFacade.h"

#include <new>

#include "client/CClientEnd.h"
#include "frame/Mmid.h"
#include "frame/ZemrixSystem.h"

CZemrixFacade::CZemrixFacade(IErrorCallback* callback) : m_pErrorCallback(callback) {}

CZemrixFacade::~CZemrixFacade() = default;

bool CZemrixFacade::PostError(int code) {
  CAsyncThread* const errorThread = ErrorThread();
  // The queued task holds a reference, so the facade outlives it. The code is widened with its
  // sign, so -17 comes back as -17 in DeliverError.
  return errorThread &&
         errorThread->Post(this, &CZemrixFacade::DeliverError, static_cast<uintptr_t>(static_cast<intptr_t>(code)));
}

int CZemrixFacade::EndpointState() const {
  if (m_bClosed) return ERR_CLOSED;
  return m_pEndpoint ? 0 : ERR_NOT_OPENED;
}

int CZemrixFacade::ControlCamera(int command, int stop) {
  if (const int state = EndpointState()) return state;
  return m_pEndpoint->ControlCamera(command, stop);
}

int CZemrixFacade::OpenCamera(const char* deviceType, const char* address, int port, const char* user,
                              const char* password, int channel) {
  if (m_bClosed) return ERR_CLOSED;
  if (m_pEndpoint) return ERR_ALREADY_OPENED;
  m_pEndpoint = MakeRef<CClientEnd>(this, this, ClientEndDeps::Library());
  if (!m_pEndpoint) return ERR_NO_MEMORY;
  // The endpoint stays even when this fails, so another OpenCamera gets ERR_ALREADY_OPENED.
  return m_pEndpoint->OpenCamera(deviceType, address, port, user, password, channel);
}

// Always 0, as hosts expect: a registration that cannot be made shows
// through OnError or through the operations that follow.
int CZemrixFacade::Register(const char* room, const char* selfId, const char* serverAddress, int serverPort) {
  if (EndpointState() != 0) return 0;
  const Mmid self = ParseMmid(selfId);
  m_pEndpoint->Register(room, self.dwLow, self.dwHigh, serverAddress, serverPort);
  return 0;
}

int CZemrixFacade::Close() {
  {
    // Waits for an OnError in progress; once the callback is cleared, errors raised during the
    // teardown no longer reach the host.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pErrorCallback = nullptr;
  }
  m_bClosed = true;
  RefPtr<CClientEnd> endpoint;
  // The member is emptied before Teardown, while the local reference keeps the endpoint alive
  // through it. A second Close finds nothing to tear down and returns 0.
  endpoint.Swap(m_pEndpoint);
  if (endpoint) endpoint->Teardown();
  return 0;
}

int CZemrixFacade::StartStreaming() {
  if (const int state = EndpointState()) return state;
  if (m_bStreaming) return 0;
  const int result = m_pEndpoint->StartStreaming();
  // Set only on success, so a failed start can be tried again.
  if (result == 0) m_bStreaming = true;
  return result;
}

void CZemrixFacade::StopStreaming() {
  if (EndpointState() != 0 || !m_bStreaming) return;
  m_pEndpoint->StopStreaming();
  m_bStreaming = false;
}

int CZemrixFacade::CreateLink(int mediaType, const char* peerId, int linkNumber) {
  if (const int state = EndpointState()) return state;
  const Mmid peer = ParseMmid(peerId);
  return m_pEndpoint->CreateLink(mediaType, peer.dwLow, peer.dwHigh, static_cast<uint32_t>(linkNumber));
}

void CZemrixFacade::RestartCamera() {
  if (EndpointState() == 0) m_pEndpoint->RestartCamera();
}

int CZemrixFacade::GetStats(ZemrixStats* stats) {
  if (const int state = EndpointState()) return state;
  return m_pEndpoint->CollectStats(stats);
}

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
