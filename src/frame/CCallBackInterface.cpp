/*
 * Queues an error for the error thread, or returns false if this is no facade or the thread is
 * missing or refuses.
 */
#include "frame/CCallBackInterface.h"

#include "frame/CZemrixFacade.h"
#include "frame/ZemrixSystem.h"

bool CCallBackInterface::PostError(int code) {
  auto* facade = dynamic_cast<CZemrixFacade*>(this);
  CAsyncThread* errorThread = ErrorThread();
  if (facade == nullptr || errorThread == nullptr) return false;
  return errorThread->Post(facade, &CZemrixFacade::DeliverError, static_cast<uintptr_t>(static_cast<intptr_t>(code)));
}
