#include "camera/CCamMgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CamFakes.h"
#include "FakeTimerClock.h"
#include "camera/CCam.h"

namespace {

constexpr char kAddress[] = "10.1.2.3";

// A manager of fake devices under the type "hkdvr".
class CamMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.RegisterDeviceType("hkdvr", [this](const char* address, int port) -> IDev* {
      return new FakeDev(&log, address, port);
    });
    manager.SetReady();
  }
  int Open(CCam** out, int channel = 1, const char* password = "pw", const char* type = "hkdvr",
           const char* address = kAddress) {
    return manager.OpenCamera(type, address, 8000, "admin", password, channel, out);
  }
  size_t Devices() { return manager.Impl().m_devices.size(); }
  size_t Cameras() { return manager.Impl().m_cameras.size(); }

  DeviceLog log;
  FakeTimerClock clock;
  CCamMgr manager{&clock};
  CCam* camera = nullptr;
};

TEST_F(CamMgrTest, OpenersOfOneCameraShareItAndTheDeviceLogsInOnce) {
  CCam* again = nullptr;
  ASSERT_EQ(Open(&camera), 0);
  ASSERT_EQ(Open(&again), 0);
  EXPECT_EQ(again, camera);
  EXPECT_EQ(log.nLogins, 1);
  EXPECT_EQ(camera->AddRef(), 4);  // two openers, the channel and this
  camera->Release();
  again->Release();
  EXPECT_EQ(Cameras(), 1u);
  camera->Release();
  EXPECT_EQ(Cameras(), 0u);
  EXPECT_EQ(Devices(), 0u);
  EXPECT_EQ(log.nLogouts, 1);
  EXPECT_EQ(log.nDestroyed, 1);
}

TEST_F(CamMgrTest, AnotherPasswordGetsNothing) {
  ASSERT_EQ(Open(&camera), 0);
  CCam* other = reinterpret_cast<CCam*>(1);
  EXPECT_EQ(Open(&other, 1, "wrong"), -1);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Open(&other, 2, "wrong"), -1);  // another channel of the logged-in device
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Cameras(), 1u);
  EXPECT_EQ(camera->Control(7, 0), 7);  // the existing camera still works
  camera->Release();
}

TEST_F(CamMgrTest, TwoChannelsShareTheDeviceUntilTheLastCameraGoes) {
  CCam* second = nullptr;
  ASSERT_EQ(Open(&camera, 1), 0);
  ASSERT_EQ(Open(&second, 2), 0);
  EXPECT_NE(second, camera);
  EXPECT_EQ(log.nCreated, 1);
  EXPECT_EQ(Devices(), 1u);
  camera->Release();
  EXPECT_EQ(log.nDestroyed, 0);
  second->Release();
  EXPECT_EQ(log.nLogouts, 1);
  EXPECT_EQ(log.nDestroyed, 1);
}

TEST_F(CamMgrTest, DeviceTypesMatchWithoutLetterCase) {
  for (const char* type : {"HKDVR", "HkDvr"}) {
    ASSERT_EQ(Open(&camera, 1, "pw", type), 0) << type;
    camera->Release();
  }
  for (const char* type : {"hkdvr2", "", "IPCam"}) {
    camera = reinterpret_cast<CCam*>(1);
    EXPECT_EQ(Open(&camera, 1, "pw", type), -6) << type;
    EXPECT_EQ(camera, nullptr);
  }
  EXPECT_EQ(log.nCreated, 2);
  EXPECT_EQ(Devices(), 0u);
}

TEST_F(CamMgrTest, AFailedFirstLoginLeavesNoDeviceAndTheNextOpenTriesAFreshOne) {
  log.nLoginResult = -4;
  EXPECT_EQ(Open(&camera), -4);
  EXPECT_EQ(camera, nullptr);
  EXPECT_EQ(log.nDestroyed, 1);
  EXPECT_EQ(Devices(), 0u);
  log.nLoginResult = 0;
  ASSERT_EQ(Open(&camera), 0);
  EXPECT_EQ(log.nCreated, 2);
  camera->Release();
}

TEST_F(CamMgrTest, AFailedChannelLeavesBothTablesAsTheyWere) {
  log.nChannelResult = -14;
  EXPECT_EQ(Open(&camera), -14);
  EXPECT_EQ(camera, nullptr);
  EXPECT_EQ(log.nLogouts, 1);
  EXPECT_EQ(log.nDestroyed, 1);
  EXPECT_EQ(Devices(), 0u);

  log.nChannelResult = 0;
  ASSERT_EQ(Open(&camera, 1), 0);
  log.nChannelResult = -2;
  CCam* other = nullptr;
  EXPECT_EQ(Open(&other, 5), -2);
  EXPECT_EQ(log.nLogouts, 1);  // the device stays for its camera
  EXPECT_EQ(Devices(), 1u);
  EXPECT_EQ(Cameras(), 1u);
  camera->Release();
}

TEST_F(CamMgrTest, AManagerThatIsNotInitialisedRefuses) {
  CCamMgr idle{&clock};
  camera = reinterpret_cast<CCam*>(1);
  EXPECT_EQ(idle.OpenCamera("hkdvr", kAddress, 8000, "a", "b", 1, &camera), -1024);
  EXPECT_EQ(camera, nullptr);
}

TEST_F(CamMgrTest, ConcurrentOpenersReceiveTheSameCamera) {
  CCam* cameras[4] = {};
  std::vector<std::thread> threads;
  for (CCam*& slot : cameras) threads.emplace_back([&] { EXPECT_EQ(Open(&slot), 0); });
  for (std::thread& thread : threads) thread.join();
  for (CCam* other : cameras) EXPECT_EQ(other, cameras[0]);
  EXPECT_EQ(log.nLogins, 1);
  for (CCam* other : cameras) other->Release();
  EXPECT_EQ(Cameras(), 0u);
}

// Releasing the last reference on one thread while others open the same
// camera: an opener gets a working camera every time, never one that is
// retiring (the sanitizers see any use of a freed one).
TEST_F(CamMgrTest, OpeningWhileTheLastReferenceGoesNeverGivesADyingCamera) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        CCam* mine = nullptr;
        ASSERT_EQ(Open(&mine), 0);
        EXPECT_EQ(mine->Control(3, 0), 3);  // its channel is attached
        mine->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Cameras(), 0u);
  EXPECT_EQ(Devices(), 0u);
  EXPECT_EQ(log.nCreated, log.nDestroyed);
}

// A device that does not answer its login holds up opens of that device
// only: an unrelated camera opens meanwhile, and another opener of the slow
// one waits and then shares its camera.
TEST_F(CamMgrTest, AnOpenThatHangsHoldsUpOnlyOpensOfItsOwnDevice) {
  DeviceLog slowLog;
  Gate inLogin, loginGoes;
  slowLog.pInLogin = &inLogin;
  slowLog.pLoginGoes = &loginGoes;
  manager.RegisterDeviceType("slow", [&slowLog](const char* address, int port) -> IDev* {
    return new FakeDev(&slowLog, address, port);
  });
  CCam* slow = nullptr;
  CCam* slowAgain = nullptr;
  std::thread opener([&] { EXPECT_EQ(Open(&slow, 1, "pw", "slow", "10.9.9.9"), 0); });
  ASSERT_TRUE(inLogin.WaitOpen());
  std::thread second([&] { EXPECT_EQ(Open(&slowAgain, 1, "pw", "slow", "10.9.9.9"), 0); });

  // While the slow login still waits (a bound, so that a manager that holds
  // its lock fails here rather than hangs).
  auto unrelated = std::async(std::launch::async, [&] { return Open(&camera); });
  const bool opened = unrelated.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(opened);
  EXPECT_EQ(slowLog.nLogins, 1);
  loginGoes.Open();
  EXPECT_EQ(unrelated.get(), 0);
  opener.join();
  second.join();
  EXPECT_EQ(slowAgain, slow);
  EXPECT_EQ(slowLog.nLogins, 1);
  slow->Release();
  slowAgain->Release();
  camera->Release();
  EXPECT_EQ(Cameras(), 0u);
  EXPECT_EQ(Devices(), 0u);
}

}  // namespace
