#include "frame/CAsyncThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Counted.h"
#include "FailingAllocation.h"
#include "frame/RefPtr.h"
#include "platform/ThreadName.h"

namespace {

class NameProbe final : public CRefCount {
 public:
  explicit NameProbe(Signal& signal) : m_signal(signal) {}
  void DeleteThis() override { delete this; }
  void Probe(uintptr_t) {
    std::string name = zemrix::CurrentThreadName();
    m_signal.Update([&] { m_name = name; });
  }
  std::string m_name;

 private:
  ~NameProbe() = default;
  Signal& m_signal;
};

// A target whose counted part is not its first base, as a video link's is.
class SecondBase {
 public:
  virtual ~SecondBase() = default;
  virtual void Other() {}
};
class CountedSecond final : public SecondBase, public CRefCount {
 public:
  explicit CountedSecond(Signal& signal) : m_signal(signal) {}
  void DeleteThis() override { delete this; }
  void Record(uintptr_t value) {
    m_signal.Update([&] { m_values.push_back(static_cast<int>(value)); });
  }
  std::vector<int> m_values;

 private:
  ~CountedSecond() override = default;
  Signal& m_signal;
};

// Polls `done` until it holds or a generous bound passes: for a state that
// changes on another thread with no signal of its own.
bool RunUntil(const std::function<bool()>& done) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::yield();
  }
  return true;
}

class CAsyncThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread = MakeRef<CAsyncThread>();
    ASSERT_TRUE(thread->Start());
    target = MakeRef<Counted>(signal, &destroyed);
  }
  // The worker may still hold the target after the test's last wait: let it
  // give every reference back before the signal it reports to goes away.
  void TearDown() override {
    gate.Open();
    if (target) {
      target.Reset();
      ASSERT_TRUE(signal.Wait([&] { return destroyed == 1; }));
    }
    thread->Stop();
  }
  // Holds the worker until the gate opens.
  void BlockWorker() { ASSERT_TRUE(thread->Post(target.Get(), &Counted::Block, reinterpret_cast<uintptr_t>(&gate))); }

  Signal signal;
  Gate gate;
  int destroyed = 0;
  RefPtr<CAsyncThread> thread;
  RefPtr<Counted> target;
};

TEST_F(CAsyncThreadTest, RunsTasksOneAtATimeInPostingOrder) {
  for (uintptr_t i = 0; i < 100; ++i) ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, i));
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == 100; }));
  std::vector<int> log = target->Log();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, log[static_cast<size_t>(i)]);
}

// A task the queue has no memory for is refused, takes no reference and
// throws nothing; the tasks that were queued run and give theirs back.
TEST_F(CAsyncThreadTest, APostWithoutMemoryRefusesAndTakesNoReference) {
  BlockWorker();
  const int before = target->Count();
  int accepted = 0;
  int refused = 0;
  int thrown = 0;
  {
    FailingAllocation failing;
    for (uintptr_t i = 0; i < 200; ++i) {
      try {
        ++(thread->Post(target.Get(), &Counted::Record, i) ? accepted : refused);
      } catch (...) {
        ++thrown;
      }
    }
  }
  EXPECT_EQ(0, thrown);
  EXPECT_GT(refused, 0);  // the queue needed memory at least once
  EXPECT_EQ(before + accepted, target->Count());
  gate.Open();
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == static_cast<size_t>(accepted); }));
  ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, 1000));
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == static_cast<size_t>(accepted) + 1; }));
  thread->Stop();
}

TEST_F(CAsyncThreadTest, StopDrainsQueuedTasksInOrderThenRefuses) {
  BlockWorker();
  for (uintptr_t i = 0; i < 5; ++i) ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, i));
  thread->Stop();

  const int countBefore = target->Count();
  EXPECT_FALSE(thread->Post(target.Get(), &Counted::Record, 99));
  EXPECT_EQ(countBefore, target->Count());  // a refused task takes no reference

  gate.Open();
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == 5; }));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), target->Log());
}

// Delayed tasks join the queue by due time, whatever order they came in;
// tasks posted without delay meanwhile do not wait for them.
TEST_F(CAsyncThreadTest, DelayedTasksRunInTheOrderTheyFallDue) {
  // An idle worker, with nothing delayed: it waits without a bound.
  ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, 0));
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == 1; }));
  ASSERT_TRUE(thread->PostDelayed(target.Get(), &Counted::Record, 3, 60));
  ASSERT_TRUE(thread->PostDelayed(target.Get(), &Counted::Record, 2, 30));
  ASSERT_TRUE(thread->PostDelayed(target.Get(), &Counted::Record, 1, 0));
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == 4; }));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), target->Log());
  ASSERT_TRUE(thread->PostDelayed(target.Get(), &Counted::Record, 5, 60000));
  ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, 4));
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == 5; }));
  EXPECT_EQ(4, target->Log().back());
  thread->CancelDelayed(target.Get());
}

// What is not due yet is dropped unrun, its reference given back, whether
// cancelled or left when the thread stops; other targets' tasks stay.
TEST_F(CAsyncThreadTest, CancelAndStopDropDelayedTasksAndGiveTheirReferencesBack) {
  Signal otherSignal;
  RefPtr<Counted> other = MakeRef<Counted>(otherSignal);
  const int before = target->Count();
  ASSERT_TRUE(thread->PostDelayed(target.Get(), &Counted::Record, 1, 60000));
  ASSERT_TRUE(thread->PostDelayed(other.Get(), &Counted::Record, 2, 0));
  EXPECT_EQ(before + 1, target->Count());
  thread->CancelDelayed(target.Get());
  EXPECT_EQ(before, target->Count());
  ASSERT_TRUE(otherSignal.Wait([&] { return other->LogSize() == 1; }));

  ASSERT_TRUE(thread->PostDelayed(target.Get(), &Counted::Record, 3, 60000));
  thread->Stop();
  EXPECT_FALSE(thread->PostDelayed(target.Get(), &Counted::Record, 4, 0));
  ASSERT_TRUE(RunUntil([&] { return target->Count() == before; }));
  EXPECT_TRUE(target->Log().empty());
}

TEST_F(CAsyncThreadTest, QueuedTaskKeepsItsTargetAlive) {
  BlockWorker();
  Counted* raw = target.Get();
  ASSERT_TRUE(thread->Post(raw, &Counted::Record, 7));
  target.Reset();  // only the queued tasks hold it now
  EXPECT_EQ(0, destroyed);
  gate.Open();
  ASSERT_TRUE(signal.Wait([&] { return destroyed == 1; }));
}

TEST_F(CAsyncThreadTest, TaskWithoutTargetIsRemovedWithoutRunning) {
  ASSERT_TRUE(thread->Post(nullptr, nullptr, 0));
  ASSERT_TRUE(thread->Post(target.Get(), nullptr, 0));
  ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, 1));
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == 1; }));
  EXPECT_EQ((std::vector<int>{1}), target->Log());
}

TEST_F(CAsyncThreadTest, TasksRunOnATargetWhoseCountedPartIsNotItsFirstBase) {
  Signal targetSignal;
  RefPtr<CountedSecond> second = MakeRef<CountedSecond>(targetSignal);
  ASSERT_TRUE(thread->Post(second.Get(), &CountedSecond::Record, 1));
  ASSERT_TRUE(thread->PostDelayed(second.Get(), &CountedSecond::Record, 2, 1));
  ASSERT_TRUE(targetSignal.Wait([&] { return second->m_values.size() == 2; }));
  EXPECT_EQ((std::vector<int>{1, 2}), second->m_values);
}

TEST_F(CAsyncThreadTest, WorkerIsNamedForDebuggers) {
  Signal probeSignal;
  RefPtr<NameProbe> probe = MakeRef<NameProbe>(probeSignal);
  ASSERT_TRUE(thread->Post(probe.Get(), &NameProbe::Probe, 0));
  ASSERT_TRUE(probeSignal.Wait([&] { return !probe->m_name.empty(); }));
  EXPECT_EQ("translib thread", probe->m_name);
}

TEST(CAsyncThreadLifetime, DestroyingAnUnstartedThreadReleasesQueuedTargetsWithoutRunning) {
  Signal signal;
  int destroyed = 0;
  RefPtr<Counted> target = MakeRef<Counted>(signal, &destroyed);
  RefPtr<CAsyncThread> thread = MakeRef<CAsyncThread>();
  ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, 1));
  EXPECT_EQ(2, target->Count());
  thread.Reset();
  EXPECT_EQ(1, target->Count());
  EXPECT_TRUE(target->Log().empty());
}

}  // namespace
