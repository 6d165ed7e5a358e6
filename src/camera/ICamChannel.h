#pragma once
#include "camera/StreamInfo.h"
#include "frame/IRefCount.h"

// One channel of a device, delivering frames to its sink (IDataSink).
// Table: AddRef, Release, Control, Start, Stop, GetStreamInfo,
// SetStreamInfo, Detach.
//
// A channel holds one reference to its sink. It must give that reference
// back (Detach, its own destruction) and drop any short-lived one taken
// around a delivery only while it holds none of its own locks: the last
// release of a camera takes the camera manager's lock and detaches the
// channel.
class ICamChannel : public IRefCount {
 public:
  // A pan, tilt, zoom, focus or iris command; `stop` nonzero ends a movement.
  virtual int Control(int command, int stop) = 0;
  // Begins delivering; 0 when delivering afterwards (also when it already was).
  virtual int Start() = 0;
  // Stops delivering; nothing happens when not delivering.
  virtual void Stop() = 0;
  virtual int GetStreamInfo(StreamInfo* out) = 0;
  virtual int SetStreamInfo(const StreamInfo* in) = 0;
  // Gives back the reference to the sink and forgets it.
  virtual void Detach() = 0;

 protected:
  ~ICamChannel() = default;
};
