#pragma once
#include "frame/CRefCount.h"

// Base of the objects that report errors to the host. Adds no table slot and
// no field, so the facade's table stays where hosts expect it.
class CCallBackInterface : public CRefCount {
 public:
#if defined(ZEMRIX_BUILD)
  // Queues delivery of `code` to the host on the error thread. Only a facade
  // (CZemrix) has a host to deliver to: on any other object, and when the
  // error thread refuses work, nothing is queued and the result is false.
  // The library's own code only: it is not exported, so hosts do not see it.
  bool PostError(int code);
#endif

 protected:
  ~CCallBackInterface() = default;
};
