/*
 * Runs one camera on its own thread: Run creates the facade, opens it, streams until told to stop,
 * and tries again with growing delays when opening fails. Other threads reach the facade only
 * through Acquire, which hands out a counted reference. m_mutex guards the status, the facade
 * pointer and the stop flag, and m_wake ends the waits early when the destructor sets that flag.
 */
#include "CameraRunner.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "FacadeFigures.h"
#include "frame/ZemrixErrorText.h"

namespace {

// Between attempts to open a camera that failed: 1, 2, 4, 8, then 16 s.
int RetryDelayMs(int attempt) { return 1000 << (attempt < 4 ? attempt : 4); }

}  // namespace

// The phase is set before the thread exists, so it needs no lock here.
CameraRunner::CameraRunner(CameraConfig config) : m_config(std::move(config)) {
  m_status.phase = "opening";
  m_thread = std::thread(&CameraRunner::Run, this);
}

CameraRunner::~CameraRunner() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its sleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

int CameraRunner::OnError(CZemrix*, int code) {
  std::printf("camera %s: error %d: %s\n", m_config.name.c_str(), code, ZemrixDeviceErrorText(m_config.device.c_str(), code));
  std::fflush(stdout);
  NoteError(code);
  return 1;
}

void CameraRunner::NoteError(int code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_status.lastError = code;
  ++m_status.errorCount;
}

void CameraRunner::SetPhase(const char* phase) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_status.phase = phase;
}

// The predicate is checked first, so a stop requested earlier returns at once, and a spurious
// wake-up does not end the wait.
bool CameraRunner::WaitStop(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStopping; });
}

void CameraRunner::WaitUntilStopping() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wake.wait(lock, [this] { return m_bStopping; });
}

// The reference is taken under the lock Run needs to clear the pointer, so it is always added
// before Run can drop its own.
CZemrix* CameraRunner::Acquire() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pClient != nullptr) m_pClient->AddRef();
  return m_pClient;
}

CameraStatus CameraRunner::Status() {
  CameraStatus status;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    status = m_status;
  }
  // Acquire locks m_mutex itself and the mutex is not recursive, so the copy above must have left
  // its scope.
  if (CZemrix* client = Acquire()) {
    status.haveStats = ReadStats(client, &status.stats);
    client->Release();
  }
  return status;
}

int CameraRunner::Control(int command, bool stop) {
  CZemrix* client = Acquire();
  if (client == nullptr) return ERR_NO_CAMERA;
  int result = client->ControlCamera(command, stop ? 1 : 0);
  client->Release();
  return result;
}

int CameraRunner::Restart() {
  CZemrix* client = Acquire();
  if (client == nullptr) return ERR_NO_CAMERA;
  client->RestartCamera();
  client->Release();
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_status.restarts;
  return 0;
}

bool CameraRunner::Open(CZemrix* client) {
  const CameraConfig& c = m_config;
  int result = client->OpenCamera(c.device.c_str(), c.address.c_str(), c.port, c.user.c_str(), c.password.c_str(),
                                  c.channel);
  // Each step runs only while the result is still 0, so the first failure skips the rest and its
  // code is the one reported.
  if (result == 0) result = client->Register(c.room.c_str(), c.id.c_str(), c.serverHost.c_str(), c.serverPort);
  const std::string& source = c.sourceId.empty() ? c.id : c.sourceId;
  for (int i = 0; result == 0 && i < c.videoConnections; ++i)
    result = client->CreateLink(1, source.c_str(), c.linkNumber);
  for (size_t i = 0; result == 0 && i < c.audioSlots.size(); ++i)
    result = client->CreateLink(0, AudioPeerId(c.audioSlots[i]).c_str(), c.linkNumber);
  if (result != 0) {
    std::printf("camera %s: cannot start: %d: %s\n", c.name.c_str(), result, ZemrixDeviceErrorText(c.device.c_str(), result));
    std::fflush(stdout);
    NoteError(result);
  }
  return result == 0;
}

// Frames sent before a video connection is up find no capacity and are
// thinned, so streaming starts once they are up or a few seconds passed.
void CameraRunner::WaitForVideo(CZemrix* client) {
  // At most 250 rounds of 20 ms, 5 seconds in all; a stop request also ends it.
  for (int waited = 0; waited < 5000; waited += 20)
    if (VideoConnectionsUp(client) >= static_cast<uint32_t>(m_config.videoConnections) || WaitStop(20)) return;
}

void CameraRunner::Run() {
  for (int attempt = 0;; ++attempt) {
    CZemrix* client = CreateZemrix(this);
    bool open = client != nullptr && Open(client);
    if (open) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pClient = client;
      }
      WaitForVideo(client);
      int result = client->StartStreaming();
      if (result != 0) NoteError(result);
      SetPhase("streaming");
      WaitUntilStopping();
      {
        // Cleared before the stream stops and the facade is released, so that no new caller can
        // acquire it during the shutdown.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pClient = nullptr;
      }
      client->StopStreaming();
    }
    ReleaseZemrix(client);
    if (open) break;
    SetPhase("retrying");
    // The attempt counts from 0: the first failure waits 1 s, the fifth and later ones 16 s.
    if (WaitStop(RetryDelayMs(attempt))) break;
    SetPhase("opening");
    // Taken only after SetPhase, which locks the same mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_status.restarts;
  }
  SetPhase("stopped");
}
