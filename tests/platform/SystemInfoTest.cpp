/*
 * Checks the processor count, the tick counter and thread names.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ThreadName.h"

using namespace zemrix;

TEST(SystemInfo, ReportsAtLeastOneProcessor) { EXPECT_GE(ProcessorCount(), 1u); }

TEST(SystemInfo, TickCountDoesNotGoBack) {
  uint32_t a = TickCount();
  uint32_t b = TickCount();
  // From 0xFFFFFFFF to 1 the difference is 2.
  EXPECT_LT(static_cast<uint32_t>(b - a), 1000u);  // wrap-safe difference
}

TEST(ThreadName, NamesTheCallingThreadOnly) {
  std::string inside;
  std::thread t([&] {
    SetCurrentThreadName("translib thread");
    inside = CurrentThreadName();
  });
  // `inside` may be read only once the thread has ended.
  t.join();
  EXPECT_EQ("translib thread", inside);
  EXPECT_NE("translib thread", CurrentThreadName());
}
