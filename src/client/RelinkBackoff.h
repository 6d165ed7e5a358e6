#pragma once
#include <cstdint>

// When to try again to make a lost link: the first wait, doubled after each
// attempt up to the longest, each spread by a quarter either way so that
// many endpoints that lost one server do not all come back at once. Time is
// passed in (a millisecond tick count that wraps at 2^32); the spread comes
// in as a number in [-1, 1].
class RelinkBackoff {
 public:
  RelinkBackoff(uint32_t firstMs, uint32_t maxMs) : m_dwFirstMs(firstMs), m_dwMaxMs(maxMs) {}

  // The wait before attempt `attempt` (0 the first) with `spread` in [-1, 1].
  static uint32_t DelayMs(uint32_t firstMs, uint32_t maxMs, uint32_t attempt, double spread);

  // Starts the wait for the next attempt at `nowMs`.
  void Arm(uint32_t nowMs, double spread);
  bool IsArmed() const { return m_bArmed; }
  // Whether the armed wait is over; the caller then makes its attempt.
  bool Due(uint32_t nowMs) const;
  // What is left of the armed wait; 0 when it is over or none is armed.
  uint32_t RemainingMs(uint32_t nowMs) const;
  // The attempt is under way: no wait is armed until the next Arm.
  void Disarm() { m_bArmed = false; }
  // Back to the first wait.
  void Reset();

 private:
  const uint32_t m_dwFirstMs;
  const uint32_t m_dwMaxMs;
  uint32_t m_dwAttempts = 0;  // waits armed since the last Reset
  uint32_t m_dwArmedMs = 0;
  uint32_t m_dwDelayMs = 0;
  bool m_bArmed = false;
};
