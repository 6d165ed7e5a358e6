#include "client/RelinkBackoff.h"

#include <gtest/gtest.h>

namespace {

struct DelayCase {
  uint32_t dwAttempt;
  double dSpread;
  uint32_t dwDelayMs;
};

class RelinkDelays : public ::testing::TestWithParam<DelayCase> {};

// 0.5 s doubling to 8 s, a quarter either way.
TEST_P(RelinkDelays, DoubleFromTheFirstWaitUpToTheLongestWithinAQuarter) {
  EXPECT_EQ(GetParam().dwDelayMs, RelinkBackoff::DelayMs(500, 8000, GetParam().dwAttempt, GetParam().dSpread));
}

INSTANTIATE_TEST_SUITE_P(Table, RelinkDelays,
                         ::testing::Values(DelayCase{0, 0, 500}, DelayCase{1, 0, 1000}, DelayCase{2, 0, 2000},
                                           DelayCase{3, 0, 4000}, DelayCase{4, 0, 8000}, DelayCase{5, 0, 8000},
                                           DelayCase{1000, 0, 8000},  // no overflow however long it lasts
                                           DelayCase{0, -1, 375}, DelayCase{0, 1, 625}, DelayCase{4, 1, 10000},
                                           DelayCase{4, -1, 6000}, DelayCase{2, 0.5, 2250},
                                           DelayCase{0, 7, 625}));  // a spread beyond 1 counts as 1

// Simulated time, wrapping past 2^32: each attempt waits its turn, and a
// link made again starts from the first wait.
TEST(RelinkBackoff, EachArmedWaitIsDueOnceItsTimeHasPassed) {
  RelinkBackoff backoff(500, 8000);
  uint32_t now = 0xFFFFFF00u;
  EXPECT_FALSE(backoff.Due(now));
  EXPECT_EQ(0u, backoff.RemainingMs(now));
  const uint32_t expected[] = {500, 1000, 2000, 4000, 8000, 8000};
  for (uint32_t delay : expected) {
    SCOPED_TRACE(delay);
    backoff.Arm(now, 0);
    EXPECT_TRUE(backoff.IsArmed());
    EXPECT_EQ(delay, backoff.RemainingMs(now));
    EXPECT_FALSE(backoff.Due(now + delay - 1));
    EXPECT_EQ(1u, backoff.RemainingMs(now + delay - 1));
    EXPECT_TRUE(backoff.Due(now + delay));
    EXPECT_EQ(0u, backoff.RemainingMs(now + delay));
    now += delay;
    backoff.Disarm();
    EXPECT_FALSE(backoff.Due(now + 100000));
  }
  backoff.Reset();
  backoff.Arm(now, 0);
  EXPECT_EQ(500u, backoff.RemainingMs(now));
}

}  // namespace
