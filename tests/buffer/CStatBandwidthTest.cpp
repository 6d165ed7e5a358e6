#include "buffer/CStatBandwidth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"

namespace {

class CStatBandwidthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink = zemrix::SetDebugSink([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override { zemrix::SetDebugSink(previousSink); }

  void SampleAt(uint32_t offset, int32_t bytes) {
    now = kStart + offset;
    stat.AddSample(bytes);
  }
  void At(uint32_t offset) { now = kStart + offset; }

  // One window of `bytes` spread over four samples, closing `span` ms after it opened.
  void Window(uint32_t from, int32_t bytes, uint32_t span = 3000) {
    for (uint32_t i = 0; i < 4; ++i) SampleAt(from + i * span / 3, bytes / 4);
  }

  static constexpr uint32_t kStart = 100000;
  uint32_t now = kStart;
  CStatBandwidth stat{[this] { return now; }};
  std::vector<std::string> lines;
  zemrix::DebugSink previousSink;
};

TEST_F(CStatBandwidthTest, FirstSampleOnlyOpensAWindow) {
  SampleAt(0, 100000);
  EXPECT_EQ(131072.0f, stat.GetBandwidth());
  EXPECT_TRUE(lines.empty());
}

TEST_F(CStatBandwidthTest, FirstWindowSetsTheEstimateWithTheMargin) {
  for (uint32_t t : {0, 1000, 2000}) SampleAt(t, 100000);
  EXPECT_EQ(131072.0f, stat.GetBandwidth()) << "a window is evaluated after 3000 ms only";
  SampleAt(3000, 100000);
  const float measured = 400000.0f / 3000.0f * 1000.0f;
  EXPECT_FLOAT_EQ(measured * 1.1f, stat.GetBandwidth());
  EXPECT_NEAR(146666.7f, stat.GetBandwidth(), 0.1f);
  ASSERT_EQ(1u, lines.size());
  char expected[96];
  std::snprintf(expected, sizeof expected, "(this=%p)m_fLastCalculatedBW %f\n",
                static_cast<void*>(&stat), static_cast<double>(measured));
  EXPECT_EQ(expected, lines[0]);
}

TEST_F(CStatBandwidthTest, IdleTimeIsLeftOut) {
  SampleAt(0, 100000);
  SampleAt(1000, 100000);
  At(1000);
  stat.BeginIdle();
  At(2000);
  stat.EndIdle();
  SampleAt(2000, 100000);
  SampleAt(3000, 100000);
  EXPECT_FLOAT_EQ(200000.0f * 1.1f, stat.GetBandwidth());
}

TEST_F(CStatBandwidthTest, IdlePeriodStillOpenIsClosedWithTheWindow) {
  SampleAt(0, 200000);
  At(2000);
  stat.BeginIdle();
  SampleAt(3000, 200000);
  EXPECT_FLOAT_EQ(200000.0f * 1.1f, stat.GetBandwidth());
  // The next window opens empty at 3000 and starts busy.
  SampleAt(4000, 150000);
  SampleAt(6000, 150000);
  EXPECT_FLOAT_EQ((100000.0f + 200000.0f) * 0.5f * 1.1f, stat.GetBandwidth());
}

TEST_F(CStatBandwidthTest, LaterWindowsAverageTheLastTwoMeasurements) {
  Window(0, 400000);  // 133,333.3 bytes per second
  // The next window opens with the sample that closed the first one.
  SampleAt(4000, 50000);
  SampleAt(5000, 50000);
  SampleAt(6000, 50000);
  const float first = 400000.0f / 3000.0f * 1000.0f;
  const float second = 150000.0f / 3000.0f * 1000.0f;
  EXPECT_FLOAT_EQ((second + first) * 0.5f * 1.1f, stat.GetBandwidth());
  EXPECT_NEAR(100833.3f, stat.GetBandwidth(), 0.1f);
  // Averaged with the last measurement, not with the previous estimate.
  SampleAt(7000, 60000);
  SampleAt(9000, 0);
  const float third = 60000.0f / 3000.0f * 1000.0f;
  EXPECT_FLOAT_EQ((third + second) * 0.5f * 1.1f, stat.GetBandwidth());
}

TEST_F(CStatBandwidthTest, EstimateNeverFallsBelowTheFloor) {
  Window(0, 3000);  // 1000 bytes per second
  EXPECT_FLOAT_EQ(8000.0f * 1.1f, stat.GetBandwidth());
}

TEST_F(CStatBandwidthTest, StaleWindowIsDiscardedWithoutChangingTheRates) {
  SampleAt(0, 100000);
  SampleAt(1000, 100000);
  SampleAt(6001, 70000);  // more than 5000 ms: a new window with this sample alone
  EXPECT_EQ(131072.0f, stat.GetBandwidth());
  EXPECT_TRUE(lines.empty());
  SampleAt(9001, 20000);
  EXPECT_FLOAT_EQ(90000.0f / 3000.0f * 1000.0f * 1.1f, stat.GetBandwidth());
}

TEST_F(CStatBandwidthTest, WindowClosesUpToFiveSecondsAfterItOpened) {
  SampleAt(0, 100000);
  SampleAt(5000, 400000);
  EXPECT_FLOAT_EQ(500000.0f / 5000.0f * 1000.0f * 1.1f, stat.GetBandwidth());
}

TEST_F(CStatBandwidthTest, TickBeforeTheWindowStartOpensANewWindow) {
  SampleAt(0, 100000);
  now = kStart - 10;
  stat.AddSample(100000);  // the earlier window's bytes are lost
  now = kStart - 10 + 3000;
  stat.AddSample(200000);
  EXPECT_FLOAT_EQ(300000.0f / 3000.0f * 1000.0f * 1.1f, stat.GetBandwidth());
}

TEST_F(CStatBandwidthTest, IdleCallsOutOfTurnChangeNothing) {
  SampleAt(0, 300000);
  At(500);
  stat.EndIdle();  // no idle period open
  At(1000);
  stat.BeginIdle();
  At(1500);
  stat.BeginIdle();  // keeps 1000
  At(2000);
  stat.EndIdle();
  stat.EndIdle();
  SampleAt(3000, 300000);
  EXPECT_FLOAT_EQ(600000.0f / 2000.0f * 1000.0f * 1.1f, stat.GetBandwidth());
}

TEST_F(CStatBandwidthTest, WindowSpentIdleKeepsTheLastMeasurement) {
  SampleAt(0, 1000);
  At(0);
  stat.BeginIdle();
  SampleAt(3000, 1000);  // busy time 0: nothing measured
  EXPECT_FLOAT_EQ(131072.0f * 1.1f, stat.GetBandwidth());
}

// Without a tick source of its own the estimator reads the system's clock
// (an empty source would throw on the first call).
TEST(CStatBandwidth, WorksWithoutATickSource) {
  CStatBandwidth stat;
  EXPECT_NO_THROW({
    stat.AddSample(1000);
    stat.BeginIdle();
    stat.EndIdle();
    stat.AddSample(1000);
  });
}

// The sent-bytes notification and the strategy call from different threads;
// ThreadSanitizer checks what this is for.
TEST(CStatBandwidth, CallsFromSeveralThreadsDoNotRace) {
  std::atomic<uint32_t> now{1};
  CStatBandwidth stat([&now] { return now.fetch_add(7); });
  std::thread sender([&] {
    for (int i = 0; i < 20000; ++i) stat.AddSample(1500);
  });
  for (int i = 0; i < 20000; ++i) {
    if (i % 2) stat.BeginIdle(); else stat.EndIdle();
    stat.GetBandwidth();
  }
  sender.join();
}

}  // namespace
