// The kernel's figures of a TCP connection. On Linux this file includes the
// kernel's own tcp_info (the C library's <netinet/tcp.h>, which Asio
// includes, has an older one of the same name), so it is never part of a
// unity build.
#include "DeliveryGauge.h"

#if defined(__linux__)
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#endif

namespace Larkspan {

#if defined(__linux__)

namespace {

// Where each figure ends in tcp_info: an older kernel fills in fewer bytes
// than this header knows of.
constexpr size_t kRttEnd = offsetof(tcp_info, tcpi_rtt) + sizeof(tcp_info::tcpi_rtt);
constexpr size_t kAckedEnd = offsetof(tcp_info, tcpi_bytes_acked) + sizeof(tcp_info::tcpi_bytes_acked);
constexpr size_t kMinRttEnd = offsetof(tcp_info, tcpi_min_rtt) + sizeof(tcp_info::tcpi_min_rtt);
constexpr size_t kWindowEnd = offsetof(tcp_info, tcpi_snd_wnd) + sizeof(tcp_info::tcpi_snd_wnd);

}  // namespace

bool ReadKernelFigures(intptr_t socket, KernelFigures* figures) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  const size_t filled = length;
  *figures = KernelFigures{};
  figures->bAcked = filled >= kAckedEnd;
  figures->qwAcked = figures->bAcked ? info.tcpi_bytes_acked : 0;
  figures->bWindow = filled >= kWindowEnd;
  figures->dwWindow = figures->bWindow ? info.tcpi_snd_wnd : 0;
  // The lowest round trip reads all ones before the first sample.
  uint32_t rtt = 0;
  if (filled >= kMinRttEnd)
    rtt = info.tcpi_min_rtt;
  else if (filled >= kRttEnd)
    rtt = info.tcpi_rtt;
  figures->dwMinRttUs = rtt == UINT32_MAX ? 0 : rtt;
  return true;
}

#else

bool ReadKernelFigures(intptr_t, KernelFigures*) { return false; }

#endif

}  // namespace Larkspan
