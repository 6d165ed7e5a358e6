#pragma once
#include <cstdint>

#include "camera/FrameDesc.h"
#include "frame/IRefCount.h"

class ICamChannel;

// Where a channel delivers its frames and errors (the camera object).
// Table: AddRef, Release, OnData, OnError.
class IDataSink : public IRefCount {
 public:
  // One whole frame; the bytes stay the caller's.
  virtual void OnData(ICamChannel* channel, const uint8_t* data, uint32_t length, const FrameDesc* desc) = 0;
  // An error of the channel (negative code).
  virtual void OnError(ICamChannel* channel, int code) = 0;

 protected:
  ~IDataSink() = default;
};
