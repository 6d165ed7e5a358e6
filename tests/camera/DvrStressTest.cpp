#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "DvrFixture.h"

namespace {

using DvrStress = DvrFixture;

// Several threads subscribe, unsubscribe, restart and steer one camera while
// its channel delivers frames, the error window delivers stream faults and
// a fast timer runs the delayed stops and restarts. Ends without deadlock,
// and the sanitizers see no race.
TEST_F(DvrStress, ReceiversRestartsAndControlWhileFramesFlow) {
  {
    FakeTimerClock fastClock(std::chrono::milliseconds(1));
    auto busy = std::make_unique<CCamMgr>(&fastClock);
    busy->RegisterDeviceType("hkdvr", [](const char* address, int port) -> IDev* {
      return new CDvrProxy(address, port);
    });
    busy->SetReady();
    ASSERT_TRUE(busy->GetTimerThread()->Start());

    CCam* camera = nullptr;
    ASSERT_EQ(busy->OpenCamera("hkdvr", kAddress, kPort, "admin", "12345", 1, &camera), 0);
    FakeRecver watcher;
    ASSERT_EQ(camera->AddReceiver(&watcher), 0);
    ASSERT_TRUE(watcher.signal.Wait([&] { return watcher.packets.size() >= 5; }));

    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        FakeRecver mine;
        for (int i = 0; i < 150; ++i) {
          switch ((i + t) % 5) {
            case 0:
            case 1:
              if (camera->AddReceiver(&mine) == 0) camera->RemoveReceiver(&mine);
              break;
            case 2:
              camera->Restart();
              break;
            case 3:
              camera->Control(21, i & 1);
              break;
            default:
              for (int32_t handle : dvrsim::PlayHandles(kAddress, kPort, kFirstChannel)) dvrsim::InjectEvent(handle);
              break;
          }
        }
        // Each thread opens and lets go of the camera too.
        CCam* again = nullptr;
        if (busy->OpenCamera("hkdvr", kAddress, kPort, "admin", "12345", 1, &again) == 0) again->Release();
      });
    }
    for (std::thread& thread : threads) thread.join();
    camera->RemoveReceiver(&watcher);
    camera->Release();
    AwaitLoggedOut(*busy);  // the delayed stop runs, the timer lets go, the camera retires
    EXPECT_EQ(busy->Impl().m_cameras.size(), 0u);
    busy.reset();
  }
  EXPECT_EQ(Counters().dwActiveLogins, 0u);
  EXPECT_EQ(Counters().dwActivePlays, 0u);
}

}  // namespace
