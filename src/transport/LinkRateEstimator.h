#pragma once
#include <cstdint>

// What one video link delivers, in bytes per second, measured from the bytes
// its connections' remote ends acknowledged over the time the link had a
// backlog. Pure: time comes in as data. Windows of kWindowMs; a window with
// too little backlogged time says nothing. A window spent mostly waiting on
// the network (every connection at its budget) measures the link: the
// estimate moves half way to it. One spent waiting on the pacer or on what
// frames depend on is only a lower bound, which moves it half way up, and
// for kMeasuredBoundMs after a measurement to 5/4 of it at most. Growth is
// bounded per window: doubling until the link is first seen full (and again
// after a stall), a quarter after that. Silence while network-bound counts
// as a stall once it lasts kStallMs, and halves the estimate, so a frozen
// peer is seen.
class LinkRateEstimator {
 public:
  // Why the link is not sending more right now.
  enum class Limit {
    kIdle,     // nothing waits to be sent
    kHeld,     // frames wait, held by the pacer or by what they depend on
    kNetwork,  // frames wait, every connection has its budget in flight
  };

  static constexpr uint32_t kWindowMs = 500;
  static constexpr uint32_t kMinBackloggedMs = 150;
  static constexpr uint32_t kStallMs = 1500;
  static constexpr uint32_t kFloorBytesPerSecond = 4000;
  // How long a network-bound measurement caps what lower bounds may claim.
  static constexpr uint32_t kMeasuredBoundMs = 10000;

  // `deliveredBytes`: all the link's connections have delivered so far (it
  // never goes down); `limit`: the link's state from now until the next call.
  void Update(uint64_t deliveredBytes, Limit limit, uint32_t nowMs);
  bool IsKnown() const { return m_dwRate != 0; }
  // Not yet seen the network limit the link, since the start or a stall.
  bool IsFinding() const { return !m_bFull; }
  // 0 while unknown.
  uint32_t RateBytesPerSecond() const { return m_dwRate; }

 private:
  void CloseWindow(uint64_t deliveredBytes, uint32_t nowMs);
  uint32_t Grown(uint64_t sample) const;

  bool m_bStarted = false;
  bool m_bFull = false;  // the network has limited the link since the last stall
  uint32_t m_dwRate = 0;
  uint32_t m_dwLastMs = 0;
  Limit m_lastLimit = Limit::kIdle;
  uint32_t m_dwWindowStartMs = 0;
  uint64_t m_qwWindowStartBytes = 0;
  uint32_t m_dwBackloggedMs = 0;
  uint32_t m_dwNetworkMs = 0;
  uint32_t m_dwMeasuredRate = 0;  // the estimate after the last network-bound window
  uint32_t m_dwMeasuredMs = 0;
};
