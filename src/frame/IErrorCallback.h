#pragma once

class CZemrix;

// Implemented by the host and passed to CreateZemrix. Called only on the
// library's error thread, with the reporting facade's lock held: do not call
// Close or ReleaseZemrix for that facade from inside OnError.
class IErrorCallback {
 public:
  // `code` is negative. Return nonzero to keep receiving errors, 0 to stop.
  virtual int OnError(CZemrix* client, int code) = 0;

 protected:
  ~IErrorCallback() = default;
};
