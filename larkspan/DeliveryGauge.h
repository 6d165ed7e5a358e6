#pragma once
// Turns what the kernel reports of one connection into the figures of
// NetPeerDelivery.
#include <algorithm>
#include <cstdint>

#include "larkspan/NetPeer.h"

namespace Larkspan {

// What the kernel reported of one connection; a figure it did not report
// is absent.
struct KernelFigures {
  bool bAcked = false;
  uint64_t qwAcked = 0;      // bytes acknowledged (the kernel counts the SYN too)
  bool bWindow = false;
  uint32_t dwWindow = 0;     // the receive window the remote end offers now
  uint32_t dwMinRttUs = 0;   // 0 when unknown
};

// One connection's gauge; not thread safe (the peer holds its query lock).
class CDeliveryGauge {
 public:
  // `unseenBytes`: where the kernel reports nothing, what written bytes may
  // still wait in the two ends' buffers; they count as not yet delivered.
  explicit CDeliveryGauge(uint64_t unseenBytes = 0) : m_qwUnseenBytes(unseenBytes) {}

  // `kernel` counts from the connect; `accepted` and `written` are the
  // peer's own counts, read after it.
  NetPeerDelivery Measure(uint64_t accepted, uint64_t written, const KernelFigures& kernel) {
    NetPeerDelivery delivery{};
    delivery.qwBytesAccepted = accepted;
    delivery.dwMinRttUs = kernel.dwMinRttUs;
    uint64_t delivered = written > m_qwUnseenBytes ? written - m_qwUnseenBytes : 0;
    delivery.dwSource = kDeliveredWritten;
    if (kernel.bAcked && kernel.bWindow) {
      // The remote end offers its whole window when its buffer is empty and
      // less by what waits there: the largest window seen stands for empty.
      m_dwLargestWindow = std::max(m_dwLargestWindow, kernel.dwWindow);
      const uint64_t waiting = std::min<uint64_t>(m_dwLargestWindow - kernel.dwWindow, kernel.qwAcked);
      delivered = kernel.qwAcked - waiting;
      delivery.dwSource = kDeliveredRead;
    } else if (kernel.bAcked) {
      delivered = kernel.qwAcked;
      delivery.dwSource = kDeliveredAcked;
    }
    const uint64_t acked = kernel.bAcked ? kernel.qwAcked : written;
    m_qwAcked = std::min(std::max(m_qwAcked, acked), accepted);
    m_qwDelivered = std::min(std::max(m_qwDelivered, delivered), m_qwAcked);
    delivery.qwBytesAcked = m_qwAcked;
    delivery.qwBytesDelivered = m_qwDelivered;
    return delivery;
  }

 private:
  const uint64_t m_qwUnseenBytes;
  uint32_t m_dwLargestWindow = 0;
  uint64_t m_qwAcked = 0;
  uint64_t m_qwDelivered = 0;
};

// Reads the kernel's figures for the connected socket `socket` (a file
// descriptor); false where the system reports none, as on Windows.
bool ReadKernelFigures(intptr_t socket, KernelFigures* figures);

}  // namespace Larkspan
