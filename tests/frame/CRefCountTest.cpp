/*
 * Checks the reference count itself and the smart pointer built on it. An object starts with one
 * reference, its creator's, and destroys itself when a Release brings the count to 0, which
 * Counted reports through the destroyed counter.
 */
#include "frame/CRefCount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Counted.h"
#include "frame/RefPtr.h"

TEST(CRefCount, CreatorOwnsFirstReferenceAndLastReleaseDestroysOnce) {
  Signal signal;
  int destroyed = 0;
  auto* object = new Counted(signal, &destroyed);
  EXPECT_EQ(2, object->AddRef());
  EXPECT_EQ(1, object->Release());
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(0, object->Release());
  EXPECT_EQ(1, destroyed);
}

TEST(CRefCount, CountsStayExactUnderConcurrentUse) {
  Signal signal;
  int destroyed = 0;
  RefPtr<Counted> object = MakeRef<Counted>(signal, &destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Each copy adds and releases one reference, 80000 pairs in all. A lost update would leave a
      // count other than 1 or destroy the object early.
      for (int i = 0; i < 10000; ++i) RefPtr<Counted> copy(object);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, object->Count());
  object.Reset();
  EXPECT_EQ(1, destroyed);
}

TEST(RefPtr, HoldsOneReferenceThroughCopyMoveAdoptAndDetach) {
  Signal signal;
  int destroyed = 0;
  auto* raw = new Counted(signal, &destroyed);
  {
    RefPtr<Counted> a = RefPtr<Counted>::Adopt(raw);  // takes the creator's reference
    EXPECT_EQ(1, raw->Count());
    RefPtr<Counted> b(a);
    EXPECT_EQ(2, raw->Count());
    RefPtr<Counted> c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(2, raw->Count());
    // Both already hold the same object, so one reference is gained and one dropped.
    a = c;
    EXPECT_EQ(2, raw->Count());
    Counted* detached = c.Detach();
    EXPECT_EQ(2, raw->Count());
    RefPtr<Counted>::Adopt(detached);  // released at once
    EXPECT_EQ(1, raw->Count());
  }
  EXPECT_EQ(1, destroyed);
}
