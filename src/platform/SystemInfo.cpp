/*
 * Asks the operating system for its processor count and a millisecond clock.
 */
#include "platform/SystemInfo.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace zemrix {

unsigned ProcessorCount() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
#else
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell, which counts as one processor.
  return n > 0 ? static_cast<unsigned>(n) : 1;
#endif
}

uint32_t TickCount() {
#ifdef _WIN32
  return GetTickCount();
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 5 s and 250000000 ns give 5250.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
#endif
}

}  // namespace zemrix
