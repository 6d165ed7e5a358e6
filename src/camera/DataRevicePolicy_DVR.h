#pragma once
#include <cstdint>

#include "frame/CCallBackInterface.h"

class CAsyncThread;
class CDvrCamChannel;

// Moves a DVR channel's raw stream from the SDK's thread to the channel's
// task thread. Embedded in its channel: its count stands for the channel's,
// so a queued task keeps the channel alive until it has run.
class DataRevicePolicy_DVR final : public CCallBackInterface {
 public:
  void DeleteThis() override {}
  int AddRef() override;
  int Release() override;

  void SetChannel(CDvrCamChannel* channel) { m_pChannel = channel; }
  void SetThread(CAsyncThread* thread) { m_pThread = thread; }

  // On the SDK's thread: copies the bytes and queues their parsing. Nothing
  // happens for empty data; without memory the data is dropped.
  void OnRealData(int32_t playHandle, const uint8_t* data, uint32_t length, uint32_t dataType);

 private:
  ~DataRevicePolicy_DVR() = default;
  friend class CDvrCamChannel;  // embeds it
  DataRevicePolicy_DVR() = default;

  // On the task thread: parses one copied block (argument: its record).
  void Parse(uintptr_t record);

  CDvrCamChannel* m_pChannel = nullptr;
  CAsyncThread* m_pThread = nullptr;
};
