/*
 * Checks how the pool shares its threads out: by load, with ties going to the earliest entry, and
 * with unknown threads ignored on return. Acquire raises a thread's load and Return lowers it, so
 * each test reads the loads from which thread the next Acquire gives.
 */
#include "frame/CAsyncThreadPool.h"

#include <gtest/gtest.h>

#include <memory>

#include "Counted.h"

TEST(CAsyncThreadPool, AcquireTakesTheLeastLoadedEarliestEntry) {
  CAsyncThreadPool pool;
  ASSERT_TRUE(pool.Init(3));
  CAsyncThread* first = pool.Acquire();
  CAsyncThread* second = pool.Acquire();
  CAsyncThread* third = pool.Acquire();
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_EQ(first, pool.Acquire());  // loads now 2, 1, 1
  EXPECT_EQ(second, pool.Acquire());  // 2, 2, 1
  EXPECT_EQ(third, pool.Acquire());   // 2, 2, 2
  pool.Return(second);                // 2, 1, 2
  EXPECT_EQ(second, pool.Acquire());
}

// Loads are 1, 0 after the first Acquire. Had either stray Return lowered the first thread's load,
// the tie would give it out again.
TEST(CAsyncThreadPool, ReturnOfAForeignThreadChangesNothing) {
  CAsyncThreadPool pool;
  ASSERT_TRUE(pool.Init(2));
  CAsyncThread* first = pool.Acquire();
  RefPtr<CAsyncThread> stranger = MakeRef<CAsyncThread>();
  pool.Return(stranger.Get());
  pool.Return(nullptr);
  EXPECT_NE(first, pool.Acquire());
}

TEST(CAsyncThreadPool, EmptyPoolHandsOutNothing) {
  CAsyncThreadPool pool;
  EXPECT_EQ(nullptr, pool.Acquire());
  EXPECT_EQ(0u, pool.Size());
}

TEST(CAsyncThreadPool, DestroyingThePoolLetsEachThreadDrainItsQueue) {
  Signal signal;
  int destroyed = 0;
  RefPtr<Counted> target = MakeRef<Counted>(signal, &destroyed);
  Gate gate;
  {
    // The gate opens only after this block, so destroying the pool must not wait for the blocked
    // worker, or the test would hang.
    auto pool = std::make_unique<CAsyncThreadPool>();
    ASSERT_TRUE(pool->Init(1));
    CAsyncThread* thread = pool->Acquire();
    ASSERT_TRUE(thread->Post(target.Get(), &Counted::Block, reinterpret_cast<uintptr_t>(&gate)));
    ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, 1));
    ASSERT_TRUE(thread->Post(target.Get(), &Counted::Record, 2));
  }
  gate.Open();
  ASSERT_TRUE(signal.Wait([&] { return target->LogSize() == 2; }));
  EXPECT_EQ((std::vector<int>{1, 2}), target->Log());
  target.Reset();
  ASSERT_TRUE(signal.Wait([&] { return destroyed == 1; }));
}
