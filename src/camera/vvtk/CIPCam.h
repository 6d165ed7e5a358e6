#pragma once
// One channel of a VVTK camera: a data broker connection whose frames and
// status reports, arriving on the broker's threads, go to the channel's sink
// (its camera object). Created with a count of 0; the camera's SetChannel
// takes the first reference.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "camera/ICamChannel.h"
#include "camera/IDataSink.h"
#include "frame/RefPtr.h"
#include "DataBroker.h"

class CVVTKDev;

class CIPCam final : public ICamChannel {
 public:
  // Takes over `connection` and a reference to `sink`.
  CIPCam(CVVTKDev* device, uint32_t connection, IDataSink* sink);

  int AddRef() override;
  int Release() override;
  int Control(int command, int stop) override;
  int Start() override;
  void Stop() override;
  int GetStreamInfo(StreamInfo* out) override;
  int SetStreamInfo(const StreamInfo* in) override;
  void Detach() override;

  // Frees a channel that nobody holds yet (count 0), as its final release would.
  void Discard();

  // The data broker's callbacks; the context is the channel.
  static int32_t VVTK_CALL OnBrokerStatus(void* context, uint32_t kind, uint32_t value, uint32_t extra);
  static int32_t VVTK_CALL OnBrokerData(void* context, const DataBrokerMediaPacket* packet);

 private:
  ~CIPCam();
  void OnStatus(uint32_t kind, uint32_t value);
  void OnMedia(const DataBrokerMediaPacket& packet);
  void ReportError(int code);
  // A reference to the sink, taken under the lock; empty when detached.
  RefPtr<IDataSink> Sink();
  // Empties the sink under the lock and hands its reference to the caller,
  // who releases it outside the lock.
  RefPtr<IDataSink> TakeSink();

  std::mutex m_mutex;
  CVVTKDev* const m_pDevice;
  const uint32_t m_dwConnection;
  // Read by the broker's status reports, written by Start and Stop.
  std::atomic<bool> m_bConnected{false};
  RefPtr<IDataSink> m_pSink;
  std::atomic<int32_t> m_nRefCount{0};
};
