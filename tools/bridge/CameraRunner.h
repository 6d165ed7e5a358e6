#pragma once
// One camera of the bridge: its own facade, opened, registered and linked on
// a thread of its own, so that a camera that is slow or down delays no
// other. A camera whose opening fails is tried again until it is stopped;
// once open, the library heals its links and stream itself.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "BridgeConfig.h"
#include "frame/Zemrix.h"

// What the HTTP side shows of a camera besides the library's figures.
struct CameraStatus {
  std::string phase;  // opening, streaming, retrying, stopped
  int lastError = 0;  // 0: none yet
  uint64_t errorCount = 0;
  uint64_t restarts = 0;  // RestartCamera requests and reopenings
  bool haveStats = false;
  ZemrixStats stats{};
};

class CameraRunner final : public IErrorCallback {
 public:
  explicit CameraRunner(CameraConfig config);
  ~CameraRunner();  // stops
  CameraRunner(const CameraRunner&) = delete;
  CameraRunner& operator=(const CameraRunner&) = delete;

  const CameraConfig& Config() const { return m_config; }
  CameraStatus Status();
  // The library's answer, or ERR_NO_CAMERA while the camera is not open.
  int Control(int command, bool stop);
  int Restart();

  // IErrorCallback; on the library's error thread.
  int OnError(CZemrix* client, int code) override;

 private:
  void Run();
  bool Open(CZemrix* client);  // OpenCamera, Register, links; false: retry
  void WaitForVideo(CZemrix* client);
  // The facade with a reference for the caller, or null while there is none.
  CZemrix* Acquire();
  void SetPhase(const char* phase);
  void NoteError(int code);
  // Waits up to `ms`; true once stopping.
  bool WaitStop(int ms);
  void WaitUntilStopping();

  const CameraConfig m_config;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_bStopping = false;
  CZemrix* m_pClient = nullptr;  // set while open; the runner's thread owns its first reference
  CameraStatus m_status;         // without stats
  std::thread m_thread;          // last: starts once the rest is built
};
