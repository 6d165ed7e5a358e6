// Compiled as a host would compile it (tests/frame/CheckHostHeader.cmake):
// the public header alone gives everything a host calls; with
// HOST_POSTS_ERROR it also calls what the library keeps to itself.
#include "frame/Zemrix.h"

int HostUse(CZemrix* client) {
  client->AddRef();
  int result = client->ControlCamera(1, 0) + client->Release();
#if defined(HOST_POSTS_ERROR)
  result += client->PostError(-1) ? 1 : 0;
#endif
  return result + ERR_TASK_REFUSED;
}
