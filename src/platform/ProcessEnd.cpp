#include "platform/ProcessEnd.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zemrix {
namespace {
std::atomic<bool> g_bEnding{false};
}

bool ProcessIsEnding() { return g_bEnding.load(); }

}  // namespace zemrix

#ifdef _WIN32
// Runs before the DLL's static destructors; a non-null `reserved` on detach
// means the process is terminating rather than unloading the library.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) zemrix::g_bEnding.store(true);
  return TRUE;
}
#endif
