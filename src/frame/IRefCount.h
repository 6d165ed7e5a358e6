#pragma once

// Reference counting as a pure interface: the first two table positions of
// the camera-side interfaces (IDataSink, ICamChannel).
class IRefCount {
 public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;

 protected:
  ~IRefCount() = default;
};
