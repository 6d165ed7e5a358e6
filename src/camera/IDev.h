#pragma once
#include "camera/DevKey.h"

class ICamChannel;
class IDataSink;

// A device object, one per address and port. Table: CreateChannel, Login,
// Logout, GetAddress, Destroy. The camera manager calls every operation
// under its lock.
class IDev {
 public:
  // Prepares channel `channel` (counted from 1) to deliver to `sink` and
  // stores it in `*channelOut` (null first, null on failure). The device
  // keeps what it needs; the caller takes its own reference. 0 or a
  // negative code.
  virtual int CreateChannel(IDataSink* sink, int channel, ICamChannel** channelOut) = 0;
  // Logs in; on a logged-in device only compares the credentials (-1 when
  // the user or the password differs).
  virtual int Login(const char* user, const char* password) = 0;
  virtual int Logout() = 0;
  virtual DevKey GetAddress() = 0;
  // Frees the device and whatever it still holds.
  virtual void Destroy() = 0;

 protected:
  ~IDev() = default;
};
