/*
 * Runs one thread that waits kTickMs, copies the camera list and calls OnTick on each copied
 * entry, until the destructor sets m_bStop. m_mutex guards the list and the flag for short
 * moments, while m_tickMutex spans a whole round so that Remove can wait it out. Where both are
 * held, m_tickMutex is taken first.
 */
#include "camera/CRecoveryTicker.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "camera/CCam.h"
#include "platform/RunningThread.h"
#include "platform/SystemInfo.h"

CRecoveryTicker::CRecoveryTicker() {
  MutexLock lock(m_mutex);
  try {
    m_thread = zemrix::StartRunningThread([this] { Run(); });
  } catch (const std::system_error&) {
  }
}

CRecoveryTicker::~CRecoveryTicker() {
  std::thread thread;
  {
    MutexLock lock(m_mutex);
    m_bStop = true;
    // Moved out so that the join below runs without m_mutex, which Run needs to see m_bStop and
    // return.
    thread.swap(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable()) thread.join();
}

void CRecoveryTicker::Add(CCam* camera) {
  MutexLock lock(m_mutex);
  if (std::find(m_cameras.begin(), m_cameras.end(), camera) == m_cameras.end()) m_cameras.push_back(camera);
}

void CRecoveryTicker::Remove(CCam* camera) {
  MutexLock tick(m_tickMutex);
  MutexLock lock(m_mutex);
  auto found = std::find(m_cameras.begin(), m_cameras.end(), camera);
  if (found != m_cameras.end()) m_cameras.erase(found);
}

void CRecoveryTicker::Run() {
  for (;;) {
    {
      MutexLock lock(m_mutex);
      if (m_wake.wait_for(m_mutex, std::chrono::milliseconds(kTickMs), [this]() ZX_REQUIRES(m_mutex) {
            return m_bStop;
          }))
        return;
    }
    TickAll();
  }
}

void CRecoveryTicker::TickAll() {
  // Listed cameras stay alive for the round: taking one off waits for it.
  MutexLock tick(m_tickMutex);
  std::vector<CCam*> cameras;
  {
    MutexLock lock(m_mutex);
    // OnTick must run without m_mutex: a camera may call Add under its own lock, and the opposite
    // order would deadlock.
    cameras = m_cameras;
  }
  const uint32_t now = zemrix::TickCount();
  for (CCam* camera : cameras) camera->OnTick(now);
}
