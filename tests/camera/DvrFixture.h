#pragma once
// A simulated DVR behind the SDK stand-ins, a camera manager with the DVR
// device type, and the error window wired to the simulation.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "CamFakes.h"
#include "FakeTimerClock.h"
#include "camera/CCam.h"
#include "camera/CCamMgr.h"
#include "camera/CDvrErrorWindow.h"
#include "camera/CDvrProxy.h"
#include "dvr/DvrSim.h"
#include "HCNetSDK.h"
#include "platform/MessageWindow.h"
#include "FileBytes.h"

class DvrFixture : public ::testing::Test {
 protected:
  static constexpr const char* kAddress = "10.0.0.9";
  static constexpr uint16_t kPort = 8000;
  static constexpr int32_t kFirstChannel = 33;

  void SetUp() override {
    NET_DVR_Init();
    CDvrErrorWindow::Instance().Start();  // once per process; later calls do nothing
    dvrsim::Reset();
    // Reset forgot the window: the SDK's messages go to it again.
    NET_DVR_SetDVRMessage(kNetDvrMessage, static_cast<DvrWindowHandle>(CDvrErrorWindow::Instance().Handle()));
    dvrsim::SetMessagePoster([](DvrWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
      zemrix::PostWindowMessage(window, message, wParam, lParam);
    });
    dvrsim::DvrSetup dvr;
    dvr.sAddress = kAddress;
    dvr.wPort = kPort;
    dvr.byChanNum = 4;
    dvr.byStartChan = kFirstChannel;
    dvr.fSpeed = 0;  // as fast as the camera takes it
    dvrsim::AddDvr(dvr);
    manager.RegisterDeviceType("hkdvr", [](const char* address, int port) -> IDev* {
      return new CDvrProxy(address, port);
    });
    manager.SetReady();
  }
  void TearDown() override {
    for (CCam* camera : opened) camera->Release();
    for (int i = 0; i < 8; ++i) manager.GetTimerThread()->RunOnce();
    AwaitLoggedOut();
    EXPECT_EQ(manager.Impl().m_cameras.size(), 0u);
    dvrsim::Reset();
  }

  // The last release of a camera may come from a delivery on a task thread;
  // its retirement logs the DVR out, and nothing else reports it.
  void AwaitLoggedOut() { AwaitLoggedOut(manager); }
  void AwaitLoggedOut(CCamMgr& owner) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Counters().dwActiveLogins != 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(owner.Impl().m_mutex);  // the retirement has let go of the manager
  }

  void Change(const std::function<void(dvrsim::DvrSetup&)>& change) {
    ASSERT_TRUE(dvrsim::UpdateDvr(kAddress, kPort, change));
  }
  int Open(CCam** camera, int channel = 1, const char* password = "12345") {
    const int result = manager.OpenCamera("hkdvr", kAddress, kPort, "admin", password, channel, camera);
    if (result == 0) opened.push_back(*camera);
    return result;
  }
  CCam* OpenOrFail(int channel = 1) {
    CCam* camera = nullptr;
    EXPECT_EQ(Open(&camera, channel), 0);
    return camera;
  }
  dvrsim::DvrCounters Counters() { return dvrsim::Counters(kAddress, kPort); }
  void RunTimerFor(int seconds) {
    const int64_t until = clock.Now() + seconds;
    while (clock.Now() < until) manager.GetTimerThread()->RunOnce();
  }
  static std::vector<uint8_t> ReadFile(const std::string& path) { return ReadFileBytes(path); }

  FakeTimerClock clock;
  CCamMgr manager{&clock};
  std::vector<CCam*> opened;
};
