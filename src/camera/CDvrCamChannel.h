#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "camera/DataRevicePolicy_DVR.h"
#include "camera/ICamChannel.h"
#include "camera/IDevErrHandle.h"
#include "HCNetSDK.h"

class CDvrProxy;
class IDataSink;

// One channel of a DVR: live play through the SDK, stream parsing on a task
// thread of the DVR pool, frames and errors to its camera.
//
// Table of the first base: AddRef, Release, Control, Start, Stop,
// GetStreamInfo, SetStreamInfo, Detach; of the second: OnDevError.
//
// The lock guards the play state, the parser and the sink. Frames go to the
// sink with it held (the camera takes only its state lock there); the error
// window, error reports and releases of the sink happen after it is let go.
class CDvrCamChannel final : public ICamChannel, public IDevErrHandle {
 public:
  CDvrCamChannel();

  int AddRef() override;
  int Release() override;
  int Control(int command, int stop) override;
  int Start() override;
  void Stop() override;
  int GetStreamInfo(StreamInfo* out) override;
  int SetStreamInfo(const StreamInfo* in) override { return 0; }
  void Detach() override;
  void OnDevError(int playHandle, int code) override;

  // Binds the channel to its device, DVR channel number and camera; called
  // by the device under its lock. 0, -4 (no task thread) or -14 (the
  // compression settings cannot be read).
  int Bind(CDvrProxy* device, int dvrChannel, IDataSink* sink);

  // On the task thread: one block of the SDK's stream of live play
  // `playHandle`, the channel's play `playNumber`. Blocks of a play that has
  // since been stopped are dropped, also when the SDK gave the next play
  // the same handle.
  void Parse(int32_t playHandle, uint32_t playNumber, const uint8_t* data, uint32_t length, uint32_t dataType);
  // The number of the channel's current (or last) live play; each Start counts one.
  uint32_t PlayNumber() const { return m_dwPlayNumber.load(); }

 private:
  ~CDvrCamChannel() = default;

  static void OnRealData(int32_t playHandle, uint32_t dataType, uint8_t* data, uint32_t length, void* context);
  // Opens the live play on the device's login as it is now.
  int Play();
  bool ReadCompression(NetDvrCompressionCfg* out);
  void FillStreamInfo(StreamInfo* out) const;  // lock held
  // Delivers the frames of the parser's input; a code to report or 0. Lock held.
  int DeliverFrames(IDataSink* sink);
  // Replaces the sink; the old one is released by the caller, outside the lock.
  IDataSink* SwapSink(IDataSink* sink);

  uint32_t m_dwLastTimestamp = 0;
  std::mutex m_mutex;
  int32_t m_nDvrChannel = -1;
  int32_t m_nPlayHandle = 0;
  // Written under m_mutex; read by the SDK's callback, which runs only
  // between a Start and the Stop that joins it.
  std::atomic<uint32_t> m_dwPlayNumber{0};
  bool m_bPlaying = false;
  CDvrProxy* m_pDevice = nullptr;
  IDataSink* m_pSink = nullptr;
  NetDvrCompressionCfg m_compression = {};
  uint8_t m_streamHeader[kNetDvrStreamHeaderSize] = {};
  uint8_t m_headerTrailer[4] = {};
  std::atomic<int32_t> m_nRefCount{0};
  DataRevicePolicy_DVR m_receivePolicy;
};
