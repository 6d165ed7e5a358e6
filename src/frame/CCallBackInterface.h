#pragma once
#include "frame/CRefCount.h"

// Base of the objects that report errors to the host. Adds no table slot and
// no field, so the facade's table stays where hosts expect it. Reports go
// through the IErrorSink each object is handed, not through this base.
class CCallBackInterface : public CRefCount {
 protected:
  ~CCallBackInterface() = default;
};
