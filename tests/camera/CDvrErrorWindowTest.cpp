#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "Signal.h"
#include "camera/CDvrErrorWindow.h"

namespace {

// DVR task threads are never joined: the last release of a channel, which
// unregisters its play, can run while the process destroys its statics.
TEST(DvrErrorWindowDeathTest, UnregisteringWhileTheProcessExitsIsHarmless) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CDvrErrorWindow::Instance().Start();
        auto* unregistering = new Gate;
        std::thread([unregistering] {
          for (;;) {
            CDvrErrorWindow::Instance().Unregister(1);
            unregistering->Open();
          }
        }).detach();
        unregistering->WaitOpen();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
