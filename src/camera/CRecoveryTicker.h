#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ThreadAnnotations.h"

class CCam;

// Ticks every camera that wants frames, a few times a second, on a thread
// of its own, so that each can watch for silence and time its attempts to
// get frames back (CCam::OnTick). The list holds no reference: a camera
// takes itself off before it is freed.
//
// Locks: Add may be called under a camera's lock; Remove must not be (it
// waits for a round of ticks in progress, which takes the cameras' locks).
// A round holds m_tickMutex alone.
class CRecoveryTicker {
 public:
  static constexpr uint32_t kTickMs = 100;

  // Starts the thread (without it no camera is ticked).
  CRecoveryTicker();
  CRecoveryTicker(const CRecoveryTicker&) = delete;
  CRecoveryTicker& operator=(const CRecoveryTicker&) = delete;
  ~CRecoveryTicker();

  // Lists the camera, once however often it is added.
  void Add(CCam* camera);
  // Takes the camera off the list; a round of ticks in progress ends first.
  void Remove(CCam* camera);

 private:
  void Run();
  void TickAll();

  Mutex m_tickMutex;  // held across one round of ticks
  Mutex m_mutex;      // guards what follows
  std::vector<CCam*> m_cameras ZX_GUARDED_BY(m_mutex);
  bool m_bStop ZX_GUARDED_BY(m_mutex) = false;
  std::thread m_thread ZX_GUARDED_BY(m_mutex);
  std::condition_variable_any m_wake;
};
