/*
 * Checks how the pacer turns a rate and elapsed time into permission to send. The tests read the
 * balance through MaySend and Spend alone: BudgetOf finds it by trying writes on copies, and
 * EmptyAt uses that to bring a pacer to zero at a chosen time. The clock is passed in by hand, so
 * nothing here waits.
 */
#include "transport/LinkPacer.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kMinBurst = 10240;
constexpr uint32_t kPhaseMs = LinkPacer::kPhaseMs;

// What the pacer would let go now: the smallest write that leaves it unable
// to start another.
int64_t BudgetOf(const LinkPacer& pacer) {
  // Already blocked: the search below starts at 1 and could not report 0.
  if (!LinkPacer(pacer).MaySend()) return 0;
  int64_t low = 1, high = int64_t{1} << 32;
  // Bisects to the smallest blocking write. Each try spends from a fresh copy, so the caller's
  // pacer keeps its balance.
  while (low < high) {
    const int64_t mid = (low + high) / 2;
    LinkPacer probe(pacer);
    probe.Spend(static_cast<uint32_t>(mid));
    if (probe.MaySend())
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// A pacer started at 0 whose budget is spent down to nothing at `nowMs`.
LinkPacer EmptyAt(uint32_t rate, uint32_t nowMs) {
  LinkPacer pacer(kMinBurst);
  pacer.Advance(rate, 0);
  pacer.Advance(rate, nowMs);
  pacer.Spend(static_cast<uint32_t>(BudgetOf(pacer)));
  return pacer;
}

TEST(LinkPacer, GainCyclesFiveQuartersThreeQuartersNineTenths) {
  struct Case {
    uint32_t nowMs;
    uint32_t paced;
  };
  // A cycle is eight phases: two at 5/4, two at 3/4, four at 9/10. So 10 * kPhaseMs lands where 2
  // * kPhaseMs does.
  const Case cases[] = {
      {0, 50000},
      {2 * kPhaseMs - 1, 50000},
      {2 * kPhaseMs, 30000},
      {4 * kPhaseMs - 1, 30000},
      {4 * kPhaseMs, 36000},
      {8 * kPhaseMs - 1, 36000},
      {8 * kPhaseMs, 50000},
      {10 * kPhaseMs, 30000},
      {12 * kPhaseMs, 36000},
  };
  for (const Case& c : cases) {
    LinkPacer pacer(kMinBurst);
    pacer.Advance(40000, 0);
    pacer.Advance(40000, c.nowMs);
    EXPECT_EQ(c.paced, pacer.PacedRate()) << c.nowMs;
  }
}

TEST(LinkPacer, BudgetGrowsAtThePacedRateUpToABurst) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint32_t fromMs;  // budget empty here
    uint32_t toMs;
    int64_t budget;
  };
  // At 40000 and gain 5/4, 100 ms adds 5000. The cap is the larger of kMinBurst and 100 ms of the
  // paced rate: 10240 beats 3600, but 90000 beats 10240.
  const Case cases[] = {
      {"gain 5/4", 40000, 100, 200, 5000},
      {"gain 3/4", 40000, 2 * kPhaseMs + 100, 2 * kPhaseMs + 200, 3000},
      {"gain 9/10", 40000, 4 * kPhaseMs + 100, 4 * kPhaseMs + 200, 3600},
      {"capped at one chunk at least", 40000, 4 * kPhaseMs, 5 * kPhaseMs, kMinBurst},
      {"capped at 100 ms of the paced rate", 1000000, 4 * kPhaseMs, 5 * kPhaseMs, 90000},
      {"no time, no budget", 40000, 4 * kPhaseMs, 4 * kPhaseMs, 0},
  };
  for (const Case& c : cases) {
    LinkPacer pacer = EmptyAt(c.rate, c.fromMs);
    ASSERT_FALSE(pacer.MaySend()) << c.name;
    pacer.Advance(c.rate, c.toMs);
    EXPECT_EQ(c.budget, BudgetOf(pacer)) << c.name;
  }
}

// How finely the time is cut up does not change what the pacer lets through.
TEST(LinkPacer, BudgetDoesNotDependOnHowOftenItIsAdvanced) {
  // At gain 3/4, 5999 gives about 4.5 bytes per ms; dropping the fraction at each step would lose
  // some 50 bytes over the 100 steps.
  for (const uint32_t rate : {40000u, 5999u, 4000u, 36123u}) {
    LinkPacer stepped = EmptyAt(rate, 2 * kPhaseMs);
    for (uint32_t t = 2 * kPhaseMs + 1; t <= 2 * kPhaseMs + 100; ++t) stepped.Advance(rate, t);
    LinkPacer once = EmptyAt(rate, 2 * kPhaseMs);
    once.Advance(rate, 2 * kPhaseMs + 100);
    EXPECT_NEAR(BudgetOf(once), BudgetOf(stepped), 1) << rate;
  }
}

TEST(LinkPacer, AWriteMayOverdrawAndTheDebtIsPaidInTime) {
  LinkPacer pacer = EmptyAt(40000, 4 * kPhaseMs);
  pacer.Advance(40000, 4 * kPhaseMs + 1);  // 36 bytes at 9/10
  ASSERT_TRUE(pacer.MaySend());
  pacer.Spend(kMinBurst);  // 10204 in debt
  // 283 ms at 36 bytes repay 10188 of the 10204, leaving 16 owed; one more ms leaves 20 to spend.
  pacer.Advance(40000, 4 * kPhaseMs + 284);
  EXPECT_FALSE(pacer.MaySend()) << "not yet paid back";
  pacer.Advance(40000, 4 * kPhaseMs + 285);
  EXPECT_TRUE(pacer.MaySend());
}

TEST(LinkPacer, WithoutARateNothingIsHeldAndNoBudgetIsSaved) {
  LinkPacer pacer(kMinBurst);
  pacer.Advance(0, 0);
  pacer.Advance(0, 12 * kPhaseMs);
  EXPECT_TRUE(pacer.MaySend());
  EXPECT_EQ(0u, pacer.PacedRate());
  pacer.Advance(40000, 12 * kPhaseMs);  // gain 9/10
  EXPECT_FALSE(pacer.MaySend()) << "the unpaced time is not budget";
  pacer.Advance(40000, 12 * kPhaseMs + 100);
  EXPECT_EQ(3600, BudgetOf(pacer));
}

}  // namespace
