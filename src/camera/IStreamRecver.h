#pragma once

class CPacket;

// A subscriber of a camera. Not counted: the camera holds plain pointers.
// Called with the camera's lock held, so it must not call back into the camera.
class IStreamRecver {
 public:
  // One packet; the receiver takes its own reference if it keeps it. 0 when
  // taken, otherwise the receiver's reason for refusing it (the camera does
  // not look at it).
  virtual int OnPacket(CPacket* packet) = 0;
  // An error to report; the camera passes 0 as the first value.
  virtual void OnStreamError(int ignored, int code) = 0;

 protected:
  ~IStreamRecver() = default;
};
