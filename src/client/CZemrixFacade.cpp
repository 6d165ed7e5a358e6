/*
 * Forwards the host's calls to a counted endpoint and turns calls made in the wrong state into
 * error codes. Each operation copies the endpoint reference under m_stateMutex, releases the lock
 * and only then calls out, so a concurrent Close cannot free the endpoint in mid-call. Errors take
 * a separate path: PostError queues them for the error thread, where DeliverError calls the host
 * under m_callbackMutex.
 */
#include "client/CZemrixFacade.h"

#include <new>

#include "client/CClientEnd.h"
#include "client/ZemrixSystem.h"
#include "frame/Mmid.h"

CZemrixFacade::CZemrixFacade(IErrorCallback* callback) : m_pErrorCallback(callback) {}

CZemrixFacade::~CZemrixFacade() = default;

// The code is widened through the signed intptr_t, so a negative one keeps its sign: -5 comes back
// as -5 when DeliverError reverses the casts.
bool CZemrixFacade::PostError(int code) {
  CAsyncThread* const errorThread = ErrorThread();
  return errorThread &&
         errorThread->Post(this, &CZemrixFacade::DeliverError, static_cast<uintptr_t>(static_cast<intptr_t>(code)));
}

CClientEnd* CZemrixFacade::Endpoint() {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_pEndpoint.Get();
}

RefPtr<CClientEnd> CZemrixFacade::TakeEndpoint(int* state) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  *state = m_bClosed ? ERR_CLOSED : m_pEndpoint ? 0 : ERR_NOT_OPENED;
  return m_pEndpoint;
}

// Tests and flips the flag under one lock, so of two simultaneous starts just one gets true. The
// other gets false with `*state` 0, which StartStreaming returns as success without starting
// twice.
bool CZemrixFacade::ClaimStreaming(bool streaming, RefPtr<CClientEnd>* endpoint, int* state) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  *state = m_bClosed ? ERR_CLOSED : m_pEndpoint ? 0 : ERR_NOT_OPENED;
  if (*state != 0 || m_bStreaming == streaming) return false;
  m_bStreaming = streaming;
  *endpoint = m_pEndpoint;
  return true;
}

int CZemrixFacade::ControlCamera(int command, int stop) {
  int state = 0;
  const RefPtr<CClientEnd> endpoint = TakeEndpoint(&state);
  return endpoint ? endpoint->ControlCamera(command, stop) : state;
}

int CZemrixFacade::OpenCamera(const char* deviceType, const char* address, int port, const char* user,
                              const char* password, int channel) {
  int state = 0;
  if (TakeEndpoint(&state)) return ERR_ALREADY_OPENED;
  if (state == ERR_CLOSED) return state;
  // Built without the lock held, so the state has to be checked again before the endpoint is
  // installed; a Close or another OpenCamera may have come in between.
  RefPtr<CClientEnd> endpoint = MakeRef<CClientEnd>(this, this, ClientEndDeps::Library());
  if (!endpoint) return ERR_NO_MEMORY;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    state = m_bClosed ? ERR_CLOSED : m_pEndpoint ? ERR_ALREADY_OPENED : 0;
    if (state == 0) m_pEndpoint = endpoint;
  }
  if (state != 0) {
    endpoint->Teardown();  // another thread got there first
    return state;
  }
  return endpoint->OpenCamera(deviceType, address, port, user, password, channel);
}

// Always 0, as hosts expect: a registration that cannot be made shows
// through OnError or through the operations that follow.
int CZemrixFacade::Register(const char* room, const char* selfId, const char* serverAddress, int serverPort) {
  int state = 0;
  const RefPtr<CClientEnd> endpoint = TakeEndpoint(&state);
  if (!endpoint) return 0;
  const Mmid self = ParseMmid(selfId);
  endpoint->Register(room, self.dwLow, self.dwHigh, serverAddress, serverPort);
  return 0;
}

int CZemrixFacade::Close() {
  {
    // Taking this lock waits out an OnError already running; errors still queued afterwards find
    // no callback.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_pErrorCallback = nullptr;
  }
  RefPtr<CClientEnd> endpoint;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_bClosed = true;
    // Swapping with an empty reference lets one caller alone get the endpoint, so repeated or
    // concurrent Close calls tear it down once.
    endpoint.Swap(m_pEndpoint);
  }
  if (endpoint) endpoint->Teardown();
  return 0;
}

int CZemrixFacade::StartStreaming() {
  RefPtr<CClientEnd> endpoint;
  int state = 0;
  if (!ClaimStreaming(true, &endpoint, &state)) return state;
  const int result = endpoint->StartStreaming();
  if (result != 0) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Gives the claim back, so that a later StartStreaming tries again instead of returning 0 at
    // once.
    m_bStreaming = false;
  }
  return result;
}

void CZemrixFacade::StopStreaming() {
  RefPtr<CClientEnd> endpoint;
  int state = 0;
  if (ClaimStreaming(false, &endpoint, &state)) endpoint->StopStreaming();
}

int CZemrixFacade::CreateLink(int mediaType, const char* peerId, int linkNumber) {
  int state = 0;
  const RefPtr<CClientEnd> endpoint = TakeEndpoint(&state);
  if (!endpoint) return state;
  const Mmid peer = ParseMmid(peerId);
  return endpoint->CreateLink(mediaType, peer.dwLow, peer.dwHigh, static_cast<uint32_t>(linkNumber));
}

void CZemrixFacade::RestartCamera() {
  int state = 0;
  if (const RefPtr<CClientEnd> endpoint = TakeEndpoint(&state)) endpoint->RestartCamera();
}

int CZemrixFacade::GetStats(ZemrixStats* stats) {
  int state = 0;
  const RefPtr<CClientEnd> endpoint = TakeEndpoint(&state);
  return endpoint ? endpoint->CollectStats(stats) : state;
}

void CZemrixFacade::DeliverError(uintptr_t code) {
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  if (m_pErrorCallback && m_pErrorCallback->OnError(this, static_cast<int>(static_cast<intptr_t>(code))) == 0)
    m_pErrorCallback = nullptr;
}

CZemrix* CreateZemrix(IErrorCallback* callback) { return new (std::nothrow) CZemrixFacade(callback); }

void ReleaseZemrix(CZemrix* client) {
  if (client == nullptr) return;
  // Close comes first because other threads may still hold references: the endpoint is torn down
  // now, not when the last of them goes.
  client->Close();
  client->Release();
}
