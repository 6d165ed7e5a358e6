#pragma once

// Told of an error that affects the live stream with a play handle.
class IDevErrHandle {
 public:
  virtual void OnDevError(int playHandle, int code) = 0;

 protected:
  ~IDevErrHandle() = default;
};
