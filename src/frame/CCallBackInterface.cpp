#include "frame/CCallBackInterface.h"

#include "frame/Zemrix.h"
#include "frame/ZemrixSystem.h"

bool CCallBackInterface::PostError(int code) {
  auto* facade = dynamic_cast<CZemrix*>(this);
  CAsyncThread* errorThread = ErrorThread();
  if (facade == nullptr || errorThread == nullptr) return false;
  return errorThread->Post(facade, &CZemrix::DeliverError, static_cast<uintptr_t>(static_cast<intptr_t>(code)));
}
