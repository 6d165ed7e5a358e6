#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

// Estimates the bytes per second one link carries from the blocks its peer
// reports sent, leaving idle time out. Measures in windows of 3 to 5 seconds
// and smooths over the last two; the estimate never falls below 8800.
// Thread-safe: the sent-bytes notification and the video strategy call it
// from different threads.
class CStatBandwidth {
 public:
  // Millisecond tick count, wrapping at 2^32.
  using TickSource = std::function<uint32_t()>;

  explicit CStatBandwidth(TickSource tickSource = nullptr);
  CStatBandwidth(const CStatBandwidth&) = delete;
  CStatBandwidth& operator=(const CStatBandwidth&) = delete;
  virtual ~CStatBandwidth() = default;

  // A block of `bytes` has been sent.
  void AddSample(int32_t bytes);
  // The link has nothing to send; a period already open keeps its start.
  void BeginIdle();
  // The link has data again.
  void EndIdle();
  float GetBandwidth() const;

  static constexpr float kInitialBandwidth = 131072.0f;

 private:
  uint32_t m_dwIdleStart = 0;
  uint32_t m_dwIdleTotal = 0;
  float m_fLastCalculatedBW = kInitialBandwidth;
  float m_fBandwidth = kInitialBandwidth;
  float m_fWindowBytes = 0;
  uint32_t m_dwWindowStart = 0;

  TickSource m_tickSource;
  mutable std::mutex m_mutex;
};
