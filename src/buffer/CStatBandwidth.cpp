/*
 * Turns byte counts and idle periods into a smoothed bytes-per-second figure. AddSample gathers
 * bytes until a window is at least 3000 ms old, divides them by the window's time less the idle
 * time that BeginIdle and EndIdle collected, and opens the next window. GetBandwidth returns the
 * latest result, and one mutex guards the shared state.
 */
#include "buffer/CStatBandwidth.h"

#include "platform/DebugOutput.h"
#include "platform/SystemInfo.h"

namespace {

constexpr uint32_t kWindowMinMs = 3000;
constexpr uint32_t kWindowMaxMs = 5000;
constexpr float kFloorBandwidth = 8000.0f;
constexpr float kMargin = 1.1f;

}  // namespace

CStatBandwidth::CStatBandwidth(TickSource tickSource)
    : m_tickSource(tickSource ? std::move(tickSource) : TickSource(zemrix::TickCount)) {}

void CStatBandwidth::AddSample(int32_t bytes) {
  float measured = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t now = m_tickSource();
    if (m_dwWindowStart == 0 || now - m_dwWindowStart > kWindowMaxMs || now < m_dwWindowStart) {
      // First sample, or the window is stale: start over with this one.
      m_fWindowBytes = static_cast<float>(bytes);
      m_dwWindowStart = now;
      m_dwIdleTotal = 0;
      m_dwIdleStart = 0;
      return;
    }
    m_fWindowBytes += static_cast<float>(bytes);
    const uint32_t elapsed = now - m_dwWindowStart;
    if (elapsed < kWindowMinMs) return;

    // An idle period still open is charged up to now and closed, so the next window does not count
    // that time again.
    if (m_dwIdleStart != 0) {
      m_dwIdleTotal += now - m_dwIdleStart;
      m_dwIdleStart = 0;
    }
    const float busy = static_cast<float>(elapsed - m_dwIdleTotal);
    const float previous = m_fLastCalculatedBW;
    // For example, 40000 bytes in 4000 ms with 2000 ms idle give 20000 bytes per second; as the
    // first result that becomes an estimate of 22000 after the margin.
    if (busy != 0) m_fLastCalculatedBW = m_fWindowBytes / busy * 1000.0f;
    if (!(m_fLastCalculatedBW > 0)) m_fLastCalculatedBW = m_fBandwidth;
    // The initial value stands for "nothing measured yet", so the first result replaces it instead
    // of being averaged with it.
    if (m_fBandwidth == kInitialBandwidth)
      m_fBandwidth = m_fLastCalculatedBW;
    else
      m_fBandwidth = (m_fLastCalculatedBW + previous) * 0.5f;
    if (!(m_fBandwidth > kFloorBandwidth)) m_fBandwidth = kFloorBandwidth;
    m_fBandwidth *= kMargin;

    m_dwWindowStart = now;
    m_dwIdleTotal = 0;
    m_fWindowBytes = 0;
    measured = m_fLastCalculatedBW;
  }
  zemrix::DebugPrintf("(this=%p)m_fLastCalculatedBW %f\n", static_cast<void*>(this),
                      static_cast<double>(measured));
}

void CStatBandwidth::BeginIdle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_dwIdleStart == 0) m_dwIdleStart = m_tickSource();
}

void CStatBandwidth::EndIdle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_dwIdleStart == 0) return;
  m_dwIdleTotal += m_tickSource() - m_dwIdleStart;
  m_dwIdleStart = 0;
}

float CStatBandwidth::GetBandwidth() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fBandwidth;
}
