#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "camera/CamKey.h"
#include "camera/IDataSink.h"

class CCamMgr;
class CTimerThread;
class ICamChannel;
class IStreamRecver;

// One camera (one channel of one device), shared by every client that opened
// it: it hands each frame of its channel to each receiver as a packet of its
// own, starts the channel for the first receiver and stops it no sooner than
// eight seconds after the last one left.
//
// Table: AddRef, Release, OnData, OnError, Spare1, Spare2.
//
// Locks: the control lock serialises everything that drives the channel
// (Start, Stop, Control) and is never held by a channel's delivery; the state
// lock guards the receivers and counters and is the only one frames and
// errors take. The channel is called with the control lock alone, so a
// channel may deliver under its own lock while the camera stops it.
class CCam final : public IDataSink {
 public:
  // `owner` (null in tests of the camera alone) takes the camera out of its
  // tables at the last release; `timer` runs the delayed stop and restart.
  CCam(CCamMgr* owner, CTimerThread* timer);

  int AddRef() override;
  int Release() override;
  void OnData(ICamChannel* channel, const uint8_t* data, uint32_t length, const FrameDesc* desc) override;
  void OnError(ICamChannel* channel, int code) override;
  virtual int Spare1() { return 0; }
  virtual int Spare2() { return 0; }

  // Stores the channel (taking a reference to it) and the key; once, before
  // the camera is handed out.
  int SetChannel(ICamChannel* channel, const CamKey& key);
  // 0, or the channel's start error (the receiver is then not added).
  int AddReceiver(IStreamRecver* receiver);
  // Removes one occurrence; the last one schedules the delayed stop.
  void RemoveReceiver(IStreamRecver* receiver);
  // Stops the channel now and starts it again, a second or more later, if
  // receivers remain. Nothing happens when the channel is not started.
  void Restart();
  int Control(int command, int stop);

  // Run by the timer thread.
  void StartIfNeeded();
  void StopIfIdle();

  CamKey Key() const { return m_key; }

  // Drops one reference when it may be the last one besides the channel's.
  // When only the channel's is left the channel is detached and released,
  // which frees the camera, and the result is 0. The owner calls this under
  // its lock, so that no opener can take the camera meanwhile.
  int ReleaseNearLast();
  // Frees a camera that was never handed out (its channel creation failed).
  void DestroyUnopened() { delete this; }

 private:
  ~CCam() = default;

  std::mutex m_mutex;  // the state lock
  std::vector<IStreamRecver*> m_receivers;
  std::atomic<int32_t> m_nRefCount{1};
  std::atomic<ICamChannel*> m_pChannel{nullptr};
  CamKey m_key;
  uint32_t m_dwFrameSeq = 0;
  uint32_t m_dwGopPos = 1;
  std::mutex m_controlMutex;  // the control lock, taken before the state lock
  bool m_bStarted = false;    // guarded by the control lock: only channel drivers use it
  CCamMgr* const m_pOwner;
  CTimerThread* const m_pTimer;
};
