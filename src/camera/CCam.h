#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "camera/CamKey.h"
#include "camera/CameraHealth.h"
#include "camera/CameraRecovery.h"
#include "camera/IDataSink.h"

class CCamMgr;
class CRecoveryTicker;
class CTimerThread;
class ICamChannel;
class IStreamRecver;

// One camera (one channel of one device), shared by every client that opened
// it: it hands each frame of its channel to each receiver as a packet of its
// own, starts the channel for the first receiver and stops it no sooner than
// eight seconds after the last one left. While anyone wants frames it gets
// them back by itself after a fault or a silence (CameraRecovery), ticked by
// a CRecoveryTicker (listed from its first receiver until it is freed); a
// fault is reported once per incident.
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
  // tables at the last release; `timer` runs the delayed stop and restart;
  // `ticker` (null: the camera never recovers by itself) drives OnTick.
  CCam(CCamMgr* owner, CTimerThread* timer, CRecoveryTicker* ticker = nullptr,
       const RecoveryLimits& limits = RecoveryLimits());

  int AddRef() override;
  int Release() override;
  void OnData(ICamChannel* channel, const uint8_t* data, uint32_t length, const FrameDesc* desc) override;
  void OnError(ICamChannel* channel, int code) override;
  virtual int Spare1() { return 0; }
  virtual int Spare2() { return 0; }

  // Stores the channel (taking a reference to it) and the key; once, before
  // the camera is handed out.
  int SetChannel(ICamChannel* channel, const CamKey& key);
  // Subscribes; 0. When the channel does not start, the receiver stays
  // subscribed, gets the start's code once and the start is retried.
  int AddReceiver(IStreamRecver* receiver);
  // Removes one occurrence; the last one schedules the delayed stop.
  void RemoveReceiver(IStreamRecver* receiver);
  // Stops the channel now and starts it again, a second or more later, if
  // receivers remain; whatever the state, also after a failed start.
  // Nothing happens when the channel is neither started nor wanted.
  void Restart();
  int Control(int command, int stop);

  // Run by the timer thread.
  void StartIfNeeded();
  void StopIfIdle();
  // Run by the recovery ticker, a few times a second; `nowMs` as TickCount.
  void OnTick(uint32_t nowMs);

  // The state of the camera's stream, from any thread.
  CameraHealth Health() const;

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

  // Starts the channel and tells the recovery how it went; a failure is
  // reported with `failureCode`, or the start's own code when that is 0.
  // Control lock held.
  void StartChannel(int failureCode);
  // Each receiver gets `code`. State lock held.
  void Report(int code);

  mutable std::mutex m_mutex;  // the state lock
  std::vector<IStreamRecver*> m_receivers;
  std::atomic<int32_t> m_nRefCount{1};
  std::atomic<ICamChannel*> m_pChannel{nullptr};
  CamKey m_key;
  uint32_t m_dwFrameSeq = 0;
  uint32_t m_dwGopPos = 1;
  std::mutex m_controlMutex;  // the control lock, taken before the state lock
  bool m_bStarted = false;    // guarded by the control lock: only channel drivers use it
  CameraRecovery m_recovery;   // guarded by the state lock
  CCamMgr* const m_pOwner;
  CTimerThread* const m_pTimer;
  CRecoveryTicker* const m_pTicker;
};
