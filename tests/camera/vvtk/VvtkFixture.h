#pragma once
// A simulated VVTK camera, the process's utility library and data broker,
// and a device for the camera, for the tests of the device and its channels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingSink.h"
#include "VvtkSim.h"
#include "camera/vvtk/CIPCam.h"
#include "camera/vvtk/CVVTKDev.h"
#include "camera/vvtk/VVTKSdk.h"
#include "ServerUtl.h"

class VvtkFixture : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "192.168.7.20";
  static constexpr uint16_t kPort = 8554;

  void SetUp() override {
    vvtksim::Reset();
    ASSERT_TRUE(InitVVTKBroker());
    ASSERT_TRUE(InitVVTKUtility(&m_dwUtility));
    m_setup.pszHost = kHost;
    m_setup.wPort = kPort;
    m_setup.pszUser = "admin";
    m_setup.pszPassword = "secret";
  }
  void TearDown() override {
    if (m_pDevice) m_pDevice->Destroy();
  }

  // Adds the camera of m_setup and a device for it, logged in when asked.
  void MakeDevice(bool login = true) {
    ASSERT_TRUE(vvtksim::AddCamera(m_setup));
    uint32_t handle = 0;
    ASSERT_EQ(0, ServerUtl_CreateDevice(m_dwUtility, &handle));
    m_pDevice = new CVVTKDev(handle, kHost, kPort);
    if (login) {
      ASSERT_EQ(0, m_pDevice->Login("admin", "secret"));
    }
  }

  // A channel of the device, holding one reference as the camera would.
  CIPCam* MakeChannel(int number = 1) {
    ICamChannel* channel = nullptr;
    EXPECT_EQ(0, m_pDevice->CreateChannel(&m_sink, number, &channel));
    if (channel) channel->AddRef();
    return static_cast<CIPCam*>(channel);
  }

  vvtksim::CameraStats Stats() {
    vvtksim::CameraStats stats{};
    EXPECT_TRUE(vvtksim::GetStats(kHost, kPort, &stats));
    return stats;
  }

  std::vector<std::string> Requests() {
    std::vector<std::string> requests;
    char text[256];
    for (size_t i = 0; vvtksim::HttpRequestAt(kHost, kPort, i, text, sizeof(text)); ++i) requests.emplace_back(text);
    return requests;
  }

  uint32_t m_dwUtility = 0;
  vvtksim::CameraSetup m_setup;
  CVVTKDev* m_pDevice = nullptr;
  RecordingSink m_sink;
};
