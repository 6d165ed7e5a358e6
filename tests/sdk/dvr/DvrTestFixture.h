/*
 * Registers one DVR with four channels, numbered 33 to 36, in a simulator that is reset before and
 * after each test. A test logs in first and hands the returned user id to Play, while Change
 * alters the registered DVR between calls, mostly to inject a fault.
 */
#pragma once
// A simulated DVR for the stand-in tests, with helpers to log in and play.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "BlockRecorder.h"
#include "dvr/DvrSim.h"
#include "HCNetSDK.h"

class DvrFixture : public ::testing::Test {
 protected:
  static constexpr const char* kAddress = "10.0.0.7";
  static constexpr uint16_t kPort = 8000;
  static constexpr int32_t kFirstChannel = 33;

  void SetUp() override {
    dvrsim::Reset();
    dvrsim::DvrSetup dvr;
    dvr.sAddress = kAddress;
    dvr.wPort = kPort;
    dvr.sUser = "admin";
    dvr.sPassword = "12345";
    dvr.byChanNum = 4;
    dvr.byStartChan = kFirstChannel;
    dvr.fSpeed = 0;  // as fast as the test takes it
    dvrsim::AddDvr(dvr);
  }
  void TearDown() override { dvrsim::Reset(); }

  // A failed assertion here returns from Change only; the test body carries on.
  void Change(const std::function<void(dvrsim::DvrSetup&)>& change) {
    ASSERT_TRUE(dvrsim::UpdateDvr(kAddress, kPort, change));
  }
  int32_t Login() {
    NetDvrDeviceInfo info;
    return NET_DVR_Login_V30(kAddress, kPort, "admin", "12345", &info);
  }
  int32_t Play(int32_t userId, int32_t dvrChannel) {
    char empty[] = "";
    NetDvrClientInfo client{dvrChannel, 0, nullptr, empty};
    return NET_DVR_RealPlay_V30(userId, &client, nullptr, nullptr, 0);
  }
};
