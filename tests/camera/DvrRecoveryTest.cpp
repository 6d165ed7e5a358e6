// A DVR's camera gets its frames back by itself: dropped mid-stream, gone
// quiet with its connection open, refusing live play or its parser refusing
// the stream, each incident is reported once and frames come back once the
// DVR does.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DvrFixture.h"

namespace {

struct DvrFault {
  std::string name;
  // Makes the fault before the camera plays (a setup of the channel) ...
  std::function<void(dvrsim::ChannelSetup&)> before;
  // ... or while it plays, given the play's handle.
  std::function<void(int32_t playHandle)> during;
  int nCode;  // reported once
  bool bHealsWhilePlaying = false;  // the DVR is made healthy again at once: the play begun keeps the fault
};

class DvrRecoveryTest : public DvrFixture, public ::testing::WithParamInterface<DvrFault> {
 protected:
  void SetFault(const std::function<void(dvrsim::ChannelSetup&)>& change) {
    Change([&](dvrsim::DvrSetup& dvr) { change(dvr.Channel(kFirstChannel)); });
  }
  void Heal() {
    SetFault([](dvrsim::ChannelSetup& channel) {
      dvrsim::ChannelSetup healthy;
      healthy.lDvrChannel = channel.lDvrChannel;
      channel = healthy;
    });
  }
  size_t Packets(FakeRecver& receiver) {
    std::lock_guard<std::mutex> lock(receiver.signal.Mutex());
    return receiver.packets.size();
  }
};

TEST_P(DvrRecoveryTest, IsReportedOnceAndFramesComeBack) {
  Change([](dvrsim::DvrSetup& dvr) { dvr.fSpeed = 1.0; });
  const DvrFault& fault = GetParam();
  if (fault.before) SetFault(fault.before);
  CCam* camera = OpenOrFail();
  FakeRecver receiver;
  ASSERT_EQ(camera->AddReceiver(&receiver), 0);
  if (fault.bHealsWhilePlaying) {
    ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() >= 5; }));
    Heal();
  }
  if (fault.during) {
    ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() >= 5; }));
    const std::vector<int32_t> handles = dvrsim::PlayHandles(kAddress, kPort, kFirstChannel);
    ASSERT_EQ(handles.size(), 1u);
    fault.during(handles[0]);
  }
  ASSERT_TRUE(receiver.signal.Wait([&] { return !receiver.errors.empty(); }));
  const size_t atFault = Packets(receiver);
  Heal();
  ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() >= atFault + 25; }));
  EXPECT_EQ(receiver.Errors(), std::vector<int>{fault.nCode});
  const CameraHealth health = camera->Health();
  EXPECT_EQ(health.state, CAMERA_STATE_PLAYING);
  EXPECT_EQ(health.recoveries, 1u);
  camera->RemoveReceiver(&receiver);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DvrRecoveryTest,
    ::testing::Values(
        DvrFault{"DroppedMidStream", nullptr, [](int32_t handle) { ASSERT_TRUE(dvrsim::InjectEvent(handle)); }, -10},
        // The play stops sending after 20 frames; the next play keeps going.
        DvrFault{"GoneQuiet", [](dvrsim::ChannelSetup& channel) { channel.dwMaxFrames = 20; },
                 nullptr, -4, true},
        DvrFault{"RefusesLivePlay", [](dvrsim::ChannelSetup& channel) { channel.bFailRealPlay = true; }, nullptr,
                 -14},
        DvrFault{"ParserRefusesTheStream",
                 [](dvrsim::ChannelSetup& channel) { channel.bParserRefusesInput = true; }, nullptr, -9}),
    [](const ::testing::TestParamInfo<DvrFault>& param) { return param.param.name; });

// A DVR that goes away (its logins end, new logins and plays fail) and comes
// back knows the camera's login no more: the camera logs in again and
// streams, with one report.
class DvrComesBackTest : public DvrRecoveryTest {};

TEST_F(DvrComesBackTest, ACameraLogsInAgainOnceItsDvrIsBack) {
  const auto setup = [](bool away) {
    dvrsim::DvrSetup dvr;
    dvr.sAddress = kAddress;
    dvr.wPort = kPort;
    dvr.byChanNum = 4;
    dvr.byStartChan = kFirstChannel;
    dvr.fSpeed = 1.0;
    if (away) {
      dvr.dwLoginError = 7;  // the SDK's "cannot connect"
      dvr.Channel(kFirstChannel).bFailRealPlay = true;
    }
    return dvr;
  };
  dvrsim::AddDvr(setup(false));
  CCam* camera = OpenOrFail();
  FakeRecver receiver;
  ASSERT_EQ(camera->AddReceiver(&receiver), 0);
  ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() >= 5; }));
  dvrsim::AddDvr(setup(true));
  ASSERT_TRUE(receiver.signal.Wait([&] { return !receiver.errors.empty(); }));
  const size_t atFault = Packets(receiver);
  dvrsim::AddDvr(setup(false));
  ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() >= atFault + 25; }));
  EXPECT_EQ(receiver.Errors().size(), 1u);
  EXPECT_EQ(camera->Health().state, CAMERA_STATE_PLAYING);
  camera->RemoveReceiver(&receiver);
}

}  // namespace
