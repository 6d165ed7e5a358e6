#include "VvtkFixture.h"

#include <thread>

#include "camera/StreamInfo.h"
#include "platform/ByteOrder.h"
#include "DataBroker.h"

namespace {

class CIPCamTest : public VvtkFixture {
 protected:
  void TearDown() override {
    if (m_pChannel) m_pChannel->Release();
    EXPECT_EQ(0, m_sink.Refs());
    VvtkFixture::TearDown();
  }

  void Open() {
    MakeDevice();
    m_pChannel = MakeChannel();
    ASSERT_NE(nullptr, m_pChannel);
  }

  // Queues a frame with the given prefix bytes 13 to 18 and type.
  void InjectFrame(const std::vector<uint8_t>& bytes, uint32_t type, uint32_t prefixLength) {
    vvtksim::FrameSpec frame;
    frame.pbyData = bytes.data();
    frame.dwPrefixLength = prefixLength;
    frame.dwBodyLength = static_cast<uint32_t>(bytes.size()) - prefixLength;
    frame.dwFrameType = type;
    frame.dwWidth = 704;
    frame.dwHeight = 576;
    frame.dwCropLeft = 2;
    frame.dwCropRight = 6;
    frame.dwCropTop = 1;
    frame.dwCropBottom = 15;
    ASSERT_EQ(1u, vvtksim::InjectFrame(kHost, kPort, frame));
  }

  CIPCam* m_pChannel = nullptr;
};

TEST_F(CIPCamTest, GeneratedFramesCarryTheTimestampsOfTheirPrefix) {
  m_setup.dwFrameCount = 6;
  m_setup.dwGopLength = 3;
  m_setup.dwStartSeconds = 86399;
  m_setup.dwTimestampStepMs = 333;
  m_setup.dwCropRight = 8;
  m_setup.dwCropBottom = 16;
  Open();
  ASSERT_EQ(0, m_pChannel->Start());
  ASSERT_TRUE(m_sink.WaitFrames(6));
  const std::vector<RecordingSink::Frame> frames = m_sink.Frames();
  const uint32_t types[] = {0, 1, 2, 0, 1, 2};
  for (uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(102u, frames[i].desc.dwPayloadType);
    EXPECT_EQ(types[i], frames[i].desc.dwFrameType);
    EXPECT_EQ(86399u * 1000 + 333 * i, frames[i].desc.dwTimestamp);
    EXPECT_EQ(632u, frames[i].desc.dwWidth);
    EXPECT_EQ(464u, frames[i].desc.dwHeight);
    EXPECT_NE(std::this_thread::get_id(), frames[i].thread);
    // The whole frame, prefix included.
    EXPECT_EQ('V', frames[i].bytes[0]);
    EXPECT_EQ(1u, zemrix::ReadBe32(&frames[i].bytes[vvtksim::kFramePrefixSize]));
  }
}

TEST_F(CIPCamTest, TimestampIsSecondsTimesThousandPlusMilliseconds) {
  Open();
  ASSERT_EQ(0, m_pChannel->Start());
  std::vector<uint8_t> bytes(40, 0xAA);
  const uint8_t stamp[] = {0x00, 0x00, 0x00, 0x02, 0x01, 0xF4};
  std::copy(stamp, stamp + 6, bytes.begin() + 13);
  InjectFrame(bytes, 1, 20);
  // Seconds wrap in 32 bits when multiplied.
  const uint8_t late[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xE7};
  std::copy(late, late + 6, bytes.begin() + 13);
  InjectFrame(bytes, 0, 24);
  ASSERT_TRUE(m_sink.WaitFrames(2));
  const std::vector<RecordingSink::Frame> frames = m_sink.Frames();
  EXPECT_EQ(2500u, frames[0].desc.dwTimestamp);
  EXPECT_EQ(0xFFFFFFFFu * 1000u + 999u, frames[1].desc.dwTimestamp);
  EXPECT_EQ(40u, frames[0].bytes.size());
  EXPECT_EQ(696u, frames[0].desc.dwWidth);
  EXPECT_EQ(560u, frames[0].desc.dwHeight);
  EXPECT_EQ(0u, frames[1].desc.dwFrameType);
}

TEST_F(CIPCamTest, DropsWhatIsNotAWholeVideoFrame) {
  Open();
  ASSERT_EQ(0, m_pChannel->Start());
  std::vector<uint8_t> bytes(40, 0);
  InjectFrame(bytes, 3, 20);                            // not video
  InjectFrame(std::vector<uint8_t>(18, 0), 1, 10);      // too short for its timestamp
  vvtksim::FrameSpec empty;                             // no bytes at all
  empty.dwPrefixLength = 20;
  empty.dwBodyLength = 100;
  ASSERT_EQ(1u, vvtksim::InjectFrame(kHost, kPort, empty));
  bytes[16] = 9;
  InjectFrame(bytes, 2, 20);                            // the one that arrives
  ASSERT_TRUE(m_sink.WaitFrames(1));
  // Broker deliveries keep their order: everything before the last frame was dropped.
  const std::vector<RecordingSink::Frame> frames = m_sink.Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(9000u, frames[0].desc.dwTimestamp);
  EXPECT_TRUE(m_sink.Errors().empty());
}

TEST_F(CIPCamTest, StopEndsTheStreamAndStartConnectsTheSameConnectionAgain) {
  Open();
  EXPECT_EQ(0, m_pChannel->Start());
  EXPECT_EQ(0, m_pChannel->Start());
  EXPECT_EQ(1u, Stats().dwConnects);
  m_pChannel->Stop();
  m_pChannel->Stop();
  EXPECT_EQ(0u, Stats().dwConnected);
  std::vector<uint8_t> bytes(20, 0);
  vvtksim::FrameSpec frame;
  frame.pbyData = bytes.data();
  frame.dwPrefixLength = 20;
  EXPECT_EQ(0u, vvtksim::InjectFrame(kHost, kPort, frame));
  EXPECT_EQ(0, m_pChannel->Start());
  const vvtksim::CameraStats stats = Stats();
  EXPECT_EQ(2u, stats.dwConnects);
  EXPECT_EQ(1u, stats.dwConnections);
  EXPECT_EQ(1u, stats.dwConnected);
  InjectFrame(bytes, 0, 20);
  EXPECT_TRUE(m_sink.WaitFrames(1));
}

TEST_F(CIPCamTest, RefusedConnectReturnsMinusOne) {
  Open();
  vvtksim::SetFault(vvtksim::kFaultConnect, true);
  EXPECT_EQ(-1, m_pChannel->Start());
  vvtksim::SetFault(vvtksim::kFaultConnect, false);
  EXPECT_EQ(0, m_pChannel->Start());
}

TEST_F(CIPCamTest, ConnectionCarriesTheDevicesAddressAndCredentials) {
  m_setup.dwFrameCount = 1;
  Open();
  ASSERT_EQ(0, m_pChannel->Start());
  // With any other credentials the broker would report status kind 1 instead.
  ASSERT_TRUE(m_sink.WaitFrames(1));
  EXPECT_TRUE(m_sink.Errors().empty());
}

// PTZ: each command's request, in the camera's control script.
struct PtzCase {
  int nCommand;
  const char* pszText;
};

class CIPCamPtzTest : public CIPCamTest, public ::testing::WithParamInterface<PtzCase> {};

TEST_P(CIPCamPtzTest, CommandSendsItsRequestAndStopSendsNothing) {
  Open();
  EXPECT_EQ(0, m_pChannel->Control(GetParam().nCommand, 0));
  EXPECT_EQ(0, m_pChannel->Control(GetParam().nCommand, 1));
  EXPECT_EQ(0, m_pChannel->Control(GetParam().nCommand, 0x7F01));
  EXPECT_EQ(std::vector<std::string>{std::string("/cgi-bin/camctrl.cgi?") + GetParam().pszText}, Requests());
}

INSTANTIATE_TEST_SUITE_P(Table, CIPCamPtzTest,
                         ::testing::Values(PtzCase{11, "zoom=tele"}, PtzCase{12, "zoom=wide"},
                                           PtzCase{13, "focus=near"}, PtzCase{14, "focus=far"},
                                           PtzCase{15, "iris=open"}, PtzCase{16, "iris=close"},
                                           PtzCase{21, "move=up"}, PtzCase{22, "move=down"},
                                           PtzCase{23, "move=left"}, PtzCase{24, "move=right"},
                                           PtzCase{39, "move=home"}),
                         [](const ::testing::TestParamInfo<PtzCase>& param) {
                           return "Command" + std::to_string(param.param.nCommand);
                         });

TEST_F(CIPCamTest, CommandsWithoutARequestReturnMinusFifteen) {
  Open();
  for (int command : {0, 10, 17, 20, 25, 38, 40, -21, 0x115}) {
    EXPECT_EQ(-15, m_pChannel->Control(command, 0)) << command;
  }
  // A stop needs no request, whatever the command.
  EXPECT_EQ(0, m_pChannel->Control(25, 1));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CIPCamTest, FailedRequestReturnsMinusEleven) {
  Open();
  vvtksim::SetFault(vvtksim::kFaultHttp, true);
  EXPECT_EQ(-11, m_pChannel->Control(21, 0));
}

// Status reports: which reach the sink, with which code.
struct StatusCase {
  const char* name;
  uint32_t dwKind;
  uint32_t dwValue;
  bool bConnected;
  int nCode;  // 0: nothing reported
};

class CIPCamStatusTest : public CIPCamTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CIPCamStatusTest, ReportsItsCode) {
  Open();
  if (GetParam().bConnected) {
    ASSERT_EQ(0, m_pChannel->Start());
  }
  ASSERT_EQ(1u, vvtksim::InjectStatus(kHost, kPort, GetParam().dwKind, GetParam().dwValue, 77));
  // A report of kind 1 always arrives, and after the one above.
  ASSERT_EQ(1u, vvtksim::InjectStatus(kHost, kPort, 1, 0, 0));
  ASSERT_TRUE(m_sink.WaitErrors(GetParam().nCode ? 2 : 1));
  std::vector<int> expected;
  if (GetParam().nCode) expected.push_back(GetParam().nCode);
  expected.push_back(-1);
  EXPECT_EQ(expected, m_sink.Errors());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CIPCamStatusTest,
    ::testing::Values(StatusCase{"Kind1", 1, 0, false, -1}, StatusCase{"Kind1Connected", 1, 5, true, -1},
                      StatusCase{"Kind4Value", 4, 3, false, -10}, StatusCase{"Kind4Zero", 4, 0, true, 0},
                      StatusCase{"Kind10Lost", 10, 0x80060006u, true, -4},
                      StatusCase{"Kind10LostNotConnected", 10, 0x80060006u, false, 0},
                      StatusCase{"Kind10Other", 10, 0x80060007u, true, 0}, StatusCase{"Kind10Zero", 10, 0, true, 0},
                      StatusCase{"Kind11", 11, 0, true, -10}, StatusCase{"Kind11NotConnected", 11, 0, false, 0},
                      StatusCase{"Kind2", 2, 1, true, 0}, StatusCase{"Kind12", 12, 1, true, 0}),
    [](const ::testing::TestParamInfo<StatusCase>& param) { return param.param.name; });

TEST_F(CIPCamTest, DetachedChannelReportsNothing) {
  Open();
  ASSERT_EQ(0, m_pChannel->Start());
  m_pChannel->Detach();
  EXPECT_EQ(0, m_sink.Refs());
  InjectFrame(std::vector<uint8_t>(30, 0), 0, 20);
  vvtksim::InjectStatus(kHost, kPort, 1, 0, 0);
  // A second channel's report shows when the broker has delivered both.
  RecordingSink witness;
  ICamChannel* other = nullptr;
  ASSERT_EQ(0, m_pDevice->CreateChannel(&witness, 2, &other));
  other->AddRef();
  vvtksim::InjectStatus(kHost, kPort, 1, 0, 0);
  ASSERT_TRUE(witness.WaitErrors(1));
  other->Release();
  EXPECT_TRUE(m_sink.Frames().empty());
  EXPECT_TRUE(m_sink.Errors().empty());
}

TEST_F(CIPCamTest, StreamInfoComesFromTheSystemValues) {
  Open();
  struct {
    uint32_t id;
    int32_t value;
  } values[] = {{118, 1500000}, {104, 0}, {119, 15}, {122, 4}, {103, 1}};
  for (const auto& v : values) ASSERT_TRUE(vvtksim::SetSysValue(kHost, kPort, v.id, v.value));
  StreamInfo info;
  ASSERT_EQ(0, m_pChannel->GetStreamInfo(&info));
  EXPECT_EQ(96, info.wPayloadType);
  EXPECT_EQ(1500000u, info.dwBitrate);
  EXPECT_EQ(2, info.Option1);
  EXPECT_EQ(15u, info.dwFrameRate);
  EXPECT_EQ(6, info.wResolution);
  EXPECT_EQ(4, info.Option2);
}

TEST_F(CIPCamTest, ResolutionSettingsMapToTableRows) {
  Open();
  const std::pair<int32_t, uint16_t> rows[] = {{1, 0}, {2, 3}, {3, 1}, {4, 6}, {5, 7}, {0, 0xFFFF}, {6, 0xFFFF}};
  for (const auto& [setting, row] : rows) {
    ASSERT_TRUE(vvtksim::SetSysValue(kHost, kPort, 122, setting));
    StreamInfo info;
    ASSERT_EQ(0, m_pChannel->GetStreamInfo(&info));
    EXPECT_EQ(row, info.wResolution) << setting;
  }
}

TEST_F(CIPCamTest, FailedReadStopsAtThatValue) {
  Open();
  vvtksim::SetSysValueFault(119, true, false);
  StreamInfo info;
  info.dwFrameRate = 1234;
  info.wResolution = 4321;
  info.Option2 = 55;
  EXPECT_EQ(-1024, m_pChannel->GetStreamInfo(&info));
  EXPECT_EQ(2000000u, info.dwBitrate);
  EXPECT_EQ(1, info.Option1);
  EXPECT_EQ(1234u, info.dwFrameRate);
  EXPECT_EQ(4321, info.wResolution);
  EXPECT_EQ(55, info.Option2);
}

TEST_F(CIPCamTest, SetStreamInfoWritesTheSystemValuesAndAppliesThem) {
  Open();
  StreamInfo info;
  info.dwBitrate = 768000;
  info.Option1 = 1;
  info.dwFrameRate = 10;
  info.wResolution = 3;
  info.Option2 = 5;
  ASSERT_EQ(0, m_pChannel->SetStreamInfo(&info));
  const std::pair<uint32_t, int32_t> expected[] = {{118, 768000}, {104, 1}, {119, 10}, {122, 2}, {103, 1}};
  for (const auto& [id, value] : expected) {
    int32_t actual = 0;
    ASSERT_TRUE(vvtksim::GetSysValue(kHost, kPort, id, &actual));
    EXPECT_EQ(value, actual) << id;
  }
  EXPECT_EQ(1u, Stats().dwConfigUpdates);

  info.Option2 = 2;
  info.wResolution = 5;  // no camera setting
  ASSERT_EQ(0, m_pChannel->SetStreamInfo(&info));
  int32_t actual = 0;
  ASSERT_TRUE(vvtksim::GetSysValue(kHost, kPort, 122, &actual));
  EXPECT_EQ(-1, actual);
  ASSERT_TRUE(vvtksim::GetSysValue(kHost, kPort, 103, &actual));
  EXPECT_EQ(3, actual);
}

TEST_F(CIPCamTest, FailedWriteStopsThereAndAppliesNothing) {
  Open();
  vvtksim::SetSysValueFault(104, false, true);
  StreamInfo info;
  info.dwBitrate = 64000;
  info.dwFrameRate = 5;
  EXPECT_EQ(-1024, m_pChannel->SetStreamInfo(&info));
  int32_t value = 0;
  ASSERT_TRUE(vvtksim::GetSysValue(kHost, kPort, 118, &value));
  EXPECT_EQ(64000, value);
  ASSERT_TRUE(vvtksim::GetSysValue(kHost, kPort, 119, &value));
  EXPECT_EQ(25, value);
  EXPECT_EQ(0u, Stats().dwConfigUpdates);
}

// The last reference of a channel may go while the broker delivers to it:
// on another thread, or from inside the delivery (a camera's final release).
TEST_F(CIPCamTest, ReleasedWhileStreamingOnAnotherThread) {
  m_setup.dwFrameCount = 100000;
  Open();
  ASSERT_EQ(0, m_pChannel->Start());
  ASSERT_TRUE(m_sink.WaitFrames(3));
  m_pChannel->Release();
  m_pChannel = nullptr;
  EXPECT_EQ(0, m_sink.Refs());
  const size_t delivered = m_sink.Frames().size();
  EXPECT_EQ(0u, Stats().dwConnections);
  // The broker's one thread reaches a second channel only after whatever it
  // still had for the first: once the witness has its status, nothing more
  // can come.
  RecordingSink witness;
  ICamChannel* other = nullptr;
  ASSERT_EQ(0, m_pDevice->CreateChannel(&witness, 2, &other));
  other->AddRef();
  EXPECT_EQ(1u, vvtksim::InjectStatus(kHost, kPort, 1, 0, 0));
  ASSERT_TRUE(witness.WaitErrors(1));
  other->Release();
  EXPECT_EQ(delivered, m_sink.Frames().size());
}

TEST_F(CIPCamTest, ReleasedFromInsideItsOwnDelivery) {
  m_setup.dwFrameCount = 100000;
  Open();
  Signal released;
  bool done = false;
  Gate handedOver;
  m_sink.SetOnData([&](ICamChannel* channel) {
    if (done) return;
    // The test's reference becomes the delivery's once the test no longer uses the channel.
    handedOver.WaitOpen();
    channel->Release();
    released.Update([&] { done = true; });
  });
  // The broker's one thread reaches this second channel only after the first one's delivery has ended.
  RecordingSink witness;
  ICamChannel* other = nullptr;
  ASSERT_EQ(0, m_pDevice->CreateChannel(&witness, 2, &other));
  other->AddRef();
  ASSERT_EQ(0, m_pChannel->Start());
  m_pChannel = nullptr;
  handedOver.Open();
  ASSERT_TRUE(released.Wait([&] { return done; }));
  EXPECT_EQ(1u, vvtksim::InjectStatus(kHost, kPort, 1, 0, 0));
  ASSERT_TRUE(witness.WaitErrors(1));
  other->Release();
  EXPECT_EQ(0u, Stats().dwConnections);
  EXPECT_EQ(1u, m_sink.Frames().size());
}

}  // namespace
