#include "camera/CTimerThread.h"

#include <gtest/gtest.h>

#include "CountedObject.h"
#include "FakeTimerClock.h"

namespace {

using Calls = std::vector<std::string>;

// A timer that the test thread drives round by round.
class TimerRounds : public ::testing::Test {
 protected:
  // Runs rounds until the clock has passed `seconds` from now.
  void RunFor(int seconds) {
    const int64_t until = clock.Now() + seconds;
    while (clock.Now() < until) timer.RunOnce();
  }
  FakeTimerClock clock;
  CountedObject object;
  CountedObject other;
  CTimerThread timer{&clock};  // destroyed first: it may still hold references
};

TEST_F(TimerRounds, TwoRequestsBeforeMergingLeaveOneCallOfTheLater) {
  timer.Schedule(&object, &CountedObject::Tick, 0);
  timer.Schedule(&object, &CountedObject::Tock, 0);
  EXPECT_EQ(object.Count(), 3);
  timer.RunOnce();  // woken: merges
  EXPECT_EQ(object.Count(), 2);
  RunFor(4);
  EXPECT_EQ(object.Calls(), Calls{"tock"});
  EXPECT_EQ(object.Count(), 1);
}

TEST_F(TimerRounds, ANewerRequestReplacesAPendingCall) {
  timer.Schedule(&object, &CountedObject::Tick, 4);
  timer.RunOnce();
  RunFor(2);
  timer.Schedule(&object, &CountedObject::Tock, 4);
  RunFor(5);
  EXPECT_EQ(object.Calls(), Calls{"tock"});
  RunFor(10);
  EXPECT_EQ(object.Calls(), Calls{"tock"});
  EXPECT_EQ(object.Count(), 1);
}

TEST_F(TimerRounds, ACallRunsNoEarlierThanItsDelay) {
  const int64_t start = clock.Now();
  timer.Schedule(&object, &CountedObject::Tick, 8);
  while (object.Calls().empty() && clock.Now() < start + 20) {
    timer.RunOnce();
    if (object.Calls().empty()) continue;
    EXPECT_GE(clock.Now(), start + 8);
  }
  EXPECT_EQ(object.Calls(), Calls{"tick"});
  EXPECT_LE(clock.Now(), start + 10);
}

TEST_F(TimerRounds, ADelayOfZeroRunsAfterTheNextQuietWait) {
  timer.Schedule(&object, &CountedObject::Tick, 0);
  timer.RunOnce();  // merges
  EXPECT_TRUE(object.Calls().empty());
  timer.RunOnce();  // a quiet wait
  EXPECT_EQ(object.Calls(), Calls{"tick"});
}

TEST_F(TimerRounds, RequestsKeepArrivingAndNothingRuns) {
  timer.Schedule(&object, &CountedObject::Tick, 0);
  for (int i = 0; i < 10; ++i) {
    timer.Schedule(&other, &CountedObject::Tock, 100);
    timer.RunOnce();
  }
  EXPECT_TRUE(object.Calls().empty());
  timer.RunOnce();
  EXPECT_EQ(object.Calls(), Calls{"tick"});
}

TEST_F(TimerRounds, RequestsMadeWhileTheWorkerIsBusyAreNotLost) {
  // Nobody waits when these arrive; the next round must still see them.
  timer.Schedule(&object, &CountedObject::Tick, 0);
  RunFor(2);
  EXPECT_EQ(object.Calls(), Calls{"tick"});
  timer.Schedule(&object, &CountedObject::Tock, 0);
  RunFor(2);
  EXPECT_EQ(object.Calls(), (Calls{"tick", "tock"}));
  EXPECT_EQ(object.Count(), 1);
}

TEST_F(TimerRounds, DestroyingTheTimerGivesBackPendingReferences) {
  {
    CTimerThread local(&clock);
    local.Schedule(&object, &CountedObject::Tick, 5);
    local.RunOnce();
    local.Schedule(&other, &CountedObject::Tick, 5);
  }
  EXPECT_EQ(object.Count(), 1);
  EXPECT_EQ(other.Count(), 1);
  EXPECT_TRUE(object.Calls().empty());
}

// An object whose operation schedules it again, from the worker thread.
class Rescheduling final : public IRefCount {
 public:
  explicit Rescheduling(CTimerThread* timer) : m_pTimer(timer) {}
  int AddRef() override { return ++m_nCount; }
  // The count changes under the lock: a test that saw it reach 0 may free
  // the object at once, as the releasing thread is done with it.
  int Release() override {
    int n = 0;
    done.Update([&] {
      n = --m_nCount;
      if (n == 0) m_destroyedOn = std::this_thread::get_id();
    });
    return n;
  }
  void Again() {
    int runs = 0;
    done.Update([&] { runs = ++m_nRuns; });
    if (runs < 3) m_pTimer->Schedule(this, &Rescheduling::Again, 0);
  }
  Signal done;
  int m_nRuns = 0;
  std::thread::id m_destroyedOn;
  std::atomic<int> m_nCount{1};

 private:
  CTimerThread* m_pTimer;
};

TEST(TimerWorker, AnOperationThatSchedulesItselfRunsAgain) {
  FakeTimerClock clock(std::chrono::milliseconds(1));
  CTimerThread timer(&clock);
  ASSERT_TRUE(timer.Start());
  Rescheduling* object = new Rescheduling(&timer);
  timer.Schedule(object, &Rescheduling::Again, 0);
  object->Release();  // the timer holds the last reference now
  ASSERT_TRUE(object->done.Wait([&] { return object->m_nRuns == 3 && object->m_destroyedOn != std::thread::id(); }));
  EXPECT_NE(object->m_destroyedOn, std::this_thread::get_id());  // the worker gave it back
  delete object;
}

TEST(TimerWorker, RunsOnTheWallClock) {
  CTimerThread timer;
  ASSERT_TRUE(timer.Start());
  CountedObject object;
  timer.Schedule(&object, &CountedObject::Tick, 0);
  ASSERT_TRUE(object.WaitCalls(1));
  EXPECT_TRUE(object.calls.Wait([&] { return object.Count() == 1; }));
}

}  // namespace
