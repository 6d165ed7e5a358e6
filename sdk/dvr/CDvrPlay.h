#pragma once
// One live play of a simulated DVR channel: on a thread of its own it
// delivers, through the real-data callback, the stream header (data type 1)
// and then the channel's access units as a byte stream cut into blocks that
// ignore frame boundaries (data type 2), at the camera's frame rate.
// Nothing is delivered, and no frame is lost, while no callback is set.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dvr/DvrStreamHeader.h"
#include "HCNetSDK.h"
#include "sim/CPacedThread.h"
#include "sim/IFrameSource.h"

namespace dvrsim {

class CDvrPlay {
 public:
  struct Settings {
    int32_t lHandle = 0;
    int32_t lUserId = -1;
    int32_t lDvrChannel = 0;
    StreamHeader header{};
    double fFramesPerSecond = 25;  // 0: back to back
    uint32_t dwBlockSize = 4096;
    uint32_t dwMaxFrames = 0;      // 0: no limit
  };

  CDvrPlay(const Settings& settings, std::unique_ptr<sdksim::IFrameSource> source);
  CDvrPlay(const CDvrPlay&) = delete;
  CDvrPlay& operator=(const CDvrPlay&) = delete;

  void Start();
  // Joins the play thread: no callback runs after Stop returns.
  void Stop();
  bool IsPlayThread() const { return m_thread.IsCurrent(); }
  double FramesPerSecond() const { return m_settings.fFramesPerSecond; }

  // A new non-null callback gets the stream header first.
  void SetCallback(NetDvrRealDataCallback callback, void* context);
  void Inject(uint32_t dataType, std::vector<uint8_t> bytes);

  int32_t Handle() const { return m_settings.lHandle; }
  int32_t UserId() const { return m_settings.lUserId; }
  int32_t DvrChannel() const { return m_settings.lDvrChannel; }

 private:
  sdksim::CPacedThread::TickResult Tick();
  void Deliver(NetDvrRealDataCallback callback, void* context, uint32_t dataType, uint8_t* data, size_t length);
  void DeliverBlocks(NetDvrRealDataCallback callback, void* context, bool all);

  const Settings m_settings;
  std::mutex m_mutex;  // guards the callback, its context and the injected blocks
  NetDvrRealDataCallback m_pCallback = nullptr;
  void* m_pContext = nullptr;
  bool m_bHeaderDue = false;
  std::deque<std::pair<uint32_t, std::vector<uint8_t>>> m_injected;
  // Play thread only.
  std::unique_ptr<sdksim::IFrameSource> m_pSource;
  std::vector<uint8_t> m_stream;  // bytes not yet delivered
  uint32_t m_dwFrames = 0;
  bool m_bEnded = false;
  sdksim::CPacedThread m_thread;
};

}  // namespace dvrsim
