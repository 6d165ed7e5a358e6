#include "transport/LinkRateEstimator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Limit = LinkRateEstimator::Limit;
constexpr uint32_t kWindowMs = LinkRateEstimator::kWindowMs;
constexpr uint32_t kFloor = LinkRateEstimator::kFloorBytesPerSecond;

// A stretch of one window spent in one state.
struct Span {
  Limit limit;
  uint32_t ms;
};

// One window: the spans in turn, idle for the rest of it, and `bytesPerSecond`
// of backlogged time delivered over it.
struct Window {
  std::vector<Span> spans;
  uint64_t bytesPerSecond;
};

Window NetworkBound(uint64_t bytesPerSecond) { return {{{Limit::kNetwork, kWindowMs}}, bytesPerSecond}; }
Window PacerBound(uint64_t bytesPerSecond) { return {{{Limit::kHeld, kWindowMs}}, bytesPerSecond}; }

class Estimator {
 public:
  Estimator() { m_estimator.Update(0, Limit::kIdle, 0); }

  // The estimate after the window closes.
  uint32_t Run(const Window& window) {
    uint32_t at = m_nowMs;
    uint32_t backlogged = 0;
    for (const Span& span : window.spans) {
      m_estimator.Update(m_delivered, span.limit, at);
      at += span.ms;
      if (span.limit != Limit::kIdle) backlogged += span.ms;
    }
    m_nowMs += kWindowMs;
    m_delivered += window.bytesPerSecond * backlogged / 1000;
    if (at < m_nowMs) m_estimator.Update(m_delivered, Limit::kIdle, at);
    m_estimator.Update(m_delivered, Limit::kIdle, m_nowMs);
    return m_estimator.RateBytesPerSecond();
  }

  const LinkRateEstimator& Get() const { return m_estimator; }

 private:
  LinkRateEstimator m_estimator;
  uint32_t m_nowMs = 0;
  uint64_t m_delivered = 0;
};

TEST(LinkRateEstimator, AWindowWithTooLittleBackloggedTimeSaysNothing) {
  struct Case {
    const char* name;
    uint32_t known;  // estimate before the window; 0: none yet
    Window window;
    uint32_t expected;
  };
  const Case cases[] = {
      {"idle, unknown", 0, {{}, 50000}, 0},
      {"149 ms, unknown", 0, {{{Limit::kNetwork, 149}}, 50000}, 0},
      {"149 ms, stalled", 36000, {{{Limit::kNetwork, 149}}, 0}, 36000},
      {"149 ms, much faster", 36000, {{{Limit::kHeld, 149}}, 500000}, 36000},
      {"150 ms of silence: not yet a stall", 36000, {{{Limit::kNetwork, 150}}, 0}, 36000},
      {"150 ms, first measure", 0, {{{Limit::kNetwork, 150}}, 50000}, 50000},
      {"first measure below the floor", 0, {{{Limit::kHeld, 500}}, 1000}, kFloor},
      {"nothing delivered keeps it unknown", 0, NetworkBound(0), 0},
  };
  for (const Case& c : cases) {
    Estimator estimator;
    if (c.known) {
      ASSERT_EQ(c.known, estimator.Run(NetworkBound(c.known))) << c.name;
    }
    EXPECT_EQ(c.expected, estimator.Run(c.window)) << c.name;
    EXPECT_EQ(c.expected != 0, estimator.Get().IsKnown()) << c.name;
  }
}

// From an estimate of 40000 B/s that has not yet seen the link full.
TEST(LinkRateEstimator, OnlyANetworkBoundWindowLowersTheEstimate) {
  struct Case {
    const char* name;
    Window window;
    uint32_t expected;
  };
  const Case cases[] = {
      {"network bound, slower: half way down", NetworkBound(20000), 30000},
      {"network bound, same", NetworkBound(40000), 40000},
      {"network bound, a quarter: still half way", NetworkBound(10000), 25000},
      {"network bound, far slower: half way too", NetworkBound(8000), 24000},
      {"network bound, nearly stalled: half way too", NetworkBound(100), 20050},
      {"half the time network bound counts", {{{Limit::kNetwork, 200}, {Limit::kHeld, 200}}, 20000}, 30000},
      {"less than half does not", {{{Limit::kNetwork, 190}, {Limit::kHeld, 210}}, 20000}, 40000},
      {"pacer bound, slower: a lower bound only", PacerBound(20000), 40000},
  };
  for (const Case& c : cases) {
    Estimator estimator;
    ASSERT_EQ(40000u, estimator.Run(PacerBound(40000)));
    EXPECT_EQ(c.expected, estimator.Run(c.window)) << c.name;
  }
}

TEST(LinkRateEstimator, GrowthPerWindowIsBounded) {
  struct Case {
    const char* name;
    std::vector<Window> windows;
    std::vector<uint32_t> expected;  // after each window
  };
  const Case cases[] = {
      // A window that is not network-bound moves the estimate half way to
      // the bounded sample.
      {"half a doubling until the link is seen full",
       {PacerBound(10000), PacerBound(1000000), PacerBound(1000000), PacerBound(1000000)},
       {10000, 15000, 22500, 33750}},
      {"a quarter once it was full, to a quarter above the last measurement",
       {NetworkBound(10000), NetworkBound(1000000), PacerBound(1000000), PacerBound(1000000)},
       {10000, 12500, 14062, 14843}},
      {"growth stops at the sample",
       {NetworkBound(10000), PacerBound(11000), NetworkBound(14000)},
       {10000, 10500, 12250}},
      {"grows fast again after a stall",
       {NetworkBound(40000), NetworkBound(40000), NetworkBound(0), NetworkBound(0), NetworkBound(0),
        PacerBound(1000000), PacerBound(1000000)},
       {40000, 40000, 40000, 40000, 20000, 30000, 45000}},
  };
  for (const Case& c : cases) {
    Estimator estimator;
    std::vector<uint32_t> rates;
    for (const Window& window : c.windows) rates.push_back(estimator.Run(window));
    EXPECT_EQ(c.expected, rates) << c.name;
  }
}

// Silence shorter than a stall may be a receiver that reports its room in
// large steps; each whole stall halves the estimate.
TEST(LinkRateEstimator, AStallHalvesTheEstimateForEachStallDownToTheFloor) {
  Estimator estimator;
  ASSERT_EQ(36000u, estimator.Run(NetworkBound(36000)));
  std::vector<uint32_t> rates;
  for (int i = 0; i < 12; ++i) rates.push_back(estimator.Run(NetworkBound(0)));
  EXPECT_EQ((std::vector<uint32_t>{36000, 36000, 18000, 18000, 18000, 9000, 9000, 9000, 4500, 4500, 4500, kFloor}),
            rates);
  EXPECT_TRUE(estimator.Get().IsKnown());
  // Idle meanwhile, it is not a stall.
  EXPECT_EQ(kFloor, estimator.Run({{}, 0}));
}

// A window spans the time between the calls that open and close it, however
// the calls fall.
TEST(LinkRateEstimator, AWindowClosesAtTheFirstCallPastItsLength) {
  LinkRateEstimator estimator;
  estimator.Update(0, Limit::kNetwork, 1000);
  estimator.Update(15000, Limit::kNetwork, 1499);
  EXPECT_FALSE(estimator.IsKnown());
  estimator.Update(24000, Limit::kNetwork, 1600);  // 24000 bytes over 600 ms
  EXPECT_EQ(40000u, estimator.RateBytesPerSecond());
}

}  // namespace
