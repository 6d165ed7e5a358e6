#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DvrFixture.h"
#include "TestClips.h"
#include "camera/CDvrCamChannel.h"
#include "camera/DvrErrorTable.h"
#include "camera/DvrStreamTables.h"
#include "platform/SystemInfo.h"

namespace {

using ChannelTest = DvrFixture;

TEST_F(ChannelTest, TheCameraDeliversTheClipsFramesInOrderWithTheirTypesAndTimes) {
  const std::vector<ClipFrame> frames = TestClipFrames();
  ASSERT_FALSE(frames.empty());
  const std::vector<uint8_t> clip = ReadFile(TestClipPath());
  Change([](dvrsim::DvrSetup& dvr) {
    dvrsim::ChannelSetup& channel = dvr.Channel(kFirstChannel);
    channel.sClip = TestClipPath();
    channel.bLoop = false;
  });
  CCam* camera = OpenOrFail();
  FakeRecver receiver;
  const uint32_t startTick = zemrix::TickCount();
  ASSERT_EQ(camera->AddReceiver(&receiver), 0);
  ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() >= frames.size(); }));
  camera->RemoveReceiver(&receiver);

  std::lock_guard<std::mutex> lock(receiver.signal.Mutex());
  ASSERT_EQ(receiver.packets.size(), frames.size());
  EXPECT_TRUE(receiver.errors.empty());
  std::vector<uint8_t> firstExtra;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    CPacket* packet = receiver.packets[i];
    const ClipFrame& frame = frames[i];
    const uint32_t expectedType = frame.bKey ? 0 : frame.cPictType == 'B' ? 2 : 1;
    EXPECT_EQ(packet->GetFrameType(), expectedType);
    EXPECT_EQ(packet->GetBitType(), expectedType);
    EXPECT_EQ(packet->GetFrameSeq(), i);
    EXPECT_EQ(packet->GetPayloadType(), 101);
    uint16_t width = 0, height = 0;
    packet->GetFrameSize(&width, &height);
    EXPECT_EQ(width, 704);  // resolution code 3 of the simulated channel, the clip's size
    EXPECT_EQ(height, 576);
    if (i == 0) {
      EXPECT_LE(static_cast<uint32_t>(packet->GetTimestamp() - startTick), 10000u);
    } else {
      EXPECT_EQ(packet->GetTimestamp() - receiver.packets[i - 1]->GetTimestamp(), 40u);
    }
    const uint32_t extra = frame.bKey ? 44 : 0;
    ASSERT_EQ(packet->GetPayloadLen(), frame.dwSize + extra);
    const uint8_t* payload = packet->GetPayload();
    ASSERT_LE(frame.qwPos + frame.dwSize, clip.size());
    EXPECT_TRUE(std::equal(payload, payload + frame.dwSize, clip.begin() + static_cast<long>(frame.qwPos)));
    if (frame.bKey) {
      const std::vector<uint8_t> tail(payload + frame.dwSize, payload + frame.dwSize + 44);
      EXPECT_EQ(std::vector<uint8_t>(tail.end() - 4, tail.end()), (std::vector<uint8_t>{0x28, 0xCD, 0xCD, 0xCD}));
      if (firstExtra.empty()) firstExtra = tail;
      EXPECT_EQ(tail, firstExtra);  // the one stream header of this play
    }
  }
}

// A packet of a type that is no frame ends the input it came from after
// one timestamp step: the frames after it come with the next block, one
// step later than they would have.
TEST_F(ChannelTest, APacketOfAnotherTypeEndsTheInputAfterOneTimestampStep) {
  Change([](dvrsim::DvrSetup& dvr) {
    dvrsim::ChannelSetup& channel = dvr.Channel(kFirstChannel);
    channel.sClip = TestClipPath();
    channel.bLoop = false;
    channel.dwOtherPacketAt = 3;
  });
  CCam* camera = OpenOrFail();
  FakeRecver receiver;
  ASSERT_EQ(camera->AddReceiver(&receiver), 0);
  ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() >= 4; }));
  camera->RemoveReceiver(&receiver);
  std::lock_guard<std::mutex> lock(receiver.signal.Mutex());
  const std::vector<ClipFrame> frames = TestClipFrames();
  const uint32_t steps[] = {40, 80, 40};  // the third packet is no frame
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(receiver.packets[i]->GetTimestamp() - receiver.packets[i - 1]->GetTimestamp(), steps[i - 1]);
  }
  // The frame after the other packet is the clip's fourth.
  EXPECT_EQ(receiver.packets[2]->GetPayloadLen(), frames[3].dwSize + (frames[3].bKey ? 44u : 0u));
  EXPECT_TRUE(receiver.errors.empty());
}

// A sink that counts its references and the frames it gets.
class CountingSink final : public IDataSink {
 public:
  int AddRef() override {
    int refs = 0;
    m_signal.Update([&] { refs = ++m_nRefs; });
    return refs;
  }
  int Release() override {
    int refs = 0;
    m_signal.Update([&] { refs = --m_nRefs; });
    return refs;
  }
  void OnData(ICamChannel*, const uint8_t*, uint32_t, const FrameDesc*) override {
    m_signal.Update([this] { ++m_nFrames; });
  }
  void OnError(ICamChannel*, int) override {}
  int Refs() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_nRefs;
  }
  // A block still queued for the channel's task thread holds the channel.
  bool WaitReleased() {
    return m_signal.Wait([&] { return m_nRefs == 0; });
  }
  bool WaitFrames(int n) {
    return m_signal.Wait([&] { return m_nFrames >= n; });
  }
  int Frames() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_nFrames;
  }

 private:
  Signal m_signal;
  int m_nRefs = 0;
  int m_nFrames = 0;
};

// The device keeps a channel for the next camera of that number: bound
// again, it lets the previous sink go and delivers to the new one only.
TEST_F(ChannelTest, AChannelBoundAgainDeliversToTheNewSinkAndReleasesTheOld) {
  CDvrProxy* device = new CDvrProxy(kAddress, kPort);
  ASSERT_EQ(0, device->Login("admin", "12345"));
  CountingSink previous, next;
  ICamChannel* first = nullptr;
  ASSERT_EQ(0, device->CreateChannel(&previous, 1, &first));
  EXPECT_EQ(1, previous.Refs());
  ASSERT_EQ(0, first->Start());
  ASSERT_TRUE(previous.WaitFrames(1));
  first->Stop();
  const int before = previous.Frames();
  ICamChannel* again = nullptr;
  ASSERT_EQ(0, device->CreateChannel(&next, 1, &again));
  EXPECT_EQ(first, again);
  EXPECT_EQ(0, previous.Refs());
  EXPECT_EQ(1, next.Refs());
  ASSERT_EQ(0, again->Start());
  ASSERT_TRUE(next.WaitFrames(3));
  again->Stop();
  EXPECT_EQ(before, previous.Frames());
  device->Logout();
  device->Destroy();
  EXPECT_TRUE(next.WaitReleased());
}

TEST_F(ChannelTest, HostChannelsMapOntoTheDvrsChannelNumbers) {
  CCam* first = OpenOrFail(1);
  CCam* last = OpenOrFail(4);
  FakeRecver receiver;
  ASSERT_EQ(first->AddReceiver(&receiver), 0);
  ASSERT_EQ(last->AddReceiver(&receiver), 0);
  EXPECT_EQ(dvrsim::PlayHandles(kAddress, kPort, kFirstChannel).size(), 1u);
  EXPECT_EQ(dvrsim::PlayHandles(kAddress, kPort, kFirstChannel + 3).size(), 1u);
  first->RemoveReceiver(&receiver);
  last->RemoveReceiver(&receiver);
  CCam* none = nullptr;
  EXPECT_EQ(Open(&none, 5), -2);
  EXPECT_EQ(Open(&none, 0), -2);
  EXPECT_EQ(Counters().dwLogins, 1u);
}

TEST_F(ChannelTest, ASecondLoginComparesTheCredentialsWithoutTheSdk) {
  CCam* camera = OpenOrFail(1);
  CCam* other = OpenOrFail(2);
  EXPECT_NE(camera, other);
  CCam* refused = nullptr;
  EXPECT_EQ(Open(&refused, 3, "other"), -1);
  EXPECT_EQ(Counters().dwLogins, 1u);
  EXPECT_EQ(Counters().dwActiveLogins, 1u);
}

// A null user or password is empty text, at the first login and when a
// later opener's credentials are compared.
TEST_F(ChannelTest, NullCredentialsAreEmptyText) {
  Change([](dvrsim::DvrSetup& dvr) { dvr.sPassword.clear(); });
  CCam* camera = nullptr;
  EXPECT_EQ(Open(&camera, 1, nullptr), 0);
  CCam* again = nullptr;
  EXPECT_EQ(Open(&again, 2, nullptr), 0);
  EXPECT_EQ(Open(&again, 3, ""), 0);
  CCam* refused = nullptr;
  EXPECT_EQ(manager.OpenCamera("hkdvr", kAddress, kPort, nullptr, nullptr, 4, &refused), -1);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(Counters().dwLogins, 1u);
}

TEST_F(ChannelTest, TheDeviceLogsOutWithItsLastCamera) {
  CCam* camera = OpenOrFail(1);
  CCam* other = OpenOrFail(2);
  opened.clear();
  camera->Release();
  EXPECT_EQ(Counters().dwActiveLogins, 1u);
  other->Release();
  EXPECT_EQ(Counters().dwActiveLogins, 0u);
  EXPECT_EQ(Counters().dwLogouts, 1u);
}

struct LoginCase {
  uint32_t dwSdkError;
  int nExpected;
};

class LoginErrors : public DvrFixture, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginErrors, AFailedLoginGivesTheMappedCodeAndLeavesNoDevice) {
  Change([](dvrsim::DvrSetup& dvr) { dvr.dwLoginError = GetParam().dwSdkError; });
  CCam* camera = reinterpret_cast<CCam*>(1);
  EXPECT_EQ(Open(&camera), GetParam().nExpected);
  EXPECT_EQ(camera, nullptr);
  EXPECT_EQ(manager.Impl().m_devices.size(), 0u);
  EXPECT_EQ(Counters().dwActiveLogins, 0u);
  EXPECT_EQ(MapDvrError(GetParam().dwSdkError), GetParam().nExpected);
}

INSTANTIATE_TEST_SUITE_P(SdkCodes, LoginErrors,
                         ::testing::Values(LoginCase{1, -1}, LoginCase{4, -2}, LoginCase{5, -3}, LoginCase{7, -4},
                                           LoginCase{24, -5}, LoginCase{47, -7}, LoginCase{52, -8},
                                           LoginCase{3, -1024}, LoginCase{99, -1024}));

TEST_F(ChannelTest, UnreadableSettingsRefuseTheChannelAndLivePlay) {
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel).bFailConfig = true; });
  CCam* camera = nullptr;
  EXPECT_EQ(Open(&camera), -14);
  EXPECT_EQ(Counters().dwActiveLogins, 0u);  // the new device went again

  Change([](dvrsim::DvrSetup& dvr) {
    dvr.Channel(kFirstChannel).bFailConfig = false;
    dvr.Channel(kFirstChannel).bFailRealPlay = true;
  });
  camera = OpenOrFail();
  FakeRecver receiver;
  EXPECT_EQ(camera->AddReceiver(&receiver), 0);
  ASSERT_TRUE(receiver.signal.Wait([&] { return !receiver.errors.empty(); }));
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel).bFailRealPlay = false; });
  // The camera tries again by itself.
  ASSERT_TRUE(receiver.signal.Wait([&] { return !receiver.packets.empty(); }));
  EXPECT_EQ(receiver.Errors(), std::vector<int>{-14});
  camera->RemoveReceiver(&receiver);
}

// Stands for a channel on the error window; tells when its event came.
class WindowMarker final : public IDevErrHandle {
 public:
  void OnDevError(int, int) override {
    m_signal.Update([this] { m_bPassed = true; });
  }
  bool WaitPassed() {
    return m_signal.Wait([this] { return m_bPassed; });
  }

 private:
  Signal m_signal;
  bool m_bPassed = false;
};

// Each fault starts an incident, reported once to every receiver; frames
// back end it, and the next fault is reported again.
TEST_F(ChannelTest, StreamFaultsReachEveryReceiverWithTheirCodes) {
  Change([](dvrsim::DvrSetup& dvr) { dvr.fSpeed = 1.0; });
  CCam* camera = OpenOrFail();
  FakeRecver first, second;
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  ASSERT_EQ(camera->AddReceiver(&second), 0);
  std::vector<int32_t> handles = dvrsim::PlayHandles(kAddress, kPort, kFirstChannel);
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_TRUE(dvrsim::InjectDataBlock(handles[0], 3, {1, 2, 3}));
  ASSERT_TRUE(second.signal.Wait([&] { return second.errors.size() >= 1; }));
  // The second frame after the fault: the first has ended the incident.
  size_t seen = 0;
  {
    std::lock_guard<std::mutex> lock(second.signal.Mutex());
    seen = second.packets.size();
  }
  ASSERT_TRUE(second.signal.Wait([&] { return second.packets.size() >= seen + 2; }));
  EXPECT_EQ(camera->Health().recoveries, 1u);
  handles = dvrsim::PlayHandles(kAddress, kPort, kFirstChannel);
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_TRUE(dvrsim::InjectEvent(handles[0], 0x8001));  // another kind: dropped
  ASSERT_TRUE(dvrsim::InjectEvent(handles[0] + 1000));   // not registered: dropped
  ASSERT_TRUE(dvrsim::InjectEvent(handles[0]));
  // The window handles its messages in order: once a marker behind them has
  // come through, every event above has been routed or dropped.
  WindowMarker marker;
  const int markerHandle = handles[0] + 2000;
  CDvrErrorWindow::Instance().Register(&marker, markerHandle);
  ASSERT_TRUE(dvrsim::InjectEvent(markerHandle));
  ASSERT_TRUE(marker.WaitPassed());
  CDvrErrorWindow::Instance().Unregister(markerHandle);
  EXPECT_EQ(first.Errors(), (std::vector<int>{-9, -10}));
  EXPECT_EQ(second.Errors(), (std::vector<int>{-9, -10}));
  camera->RemoveReceiver(&first);
  camera->RemoveReceiver(&second);
}

TEST_F(ChannelTest, ARefusingParserReportsMinusNine) {
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel).bParserRefusesInput = true; });
  CCam* camera = OpenOrFail();
  FakeRecver receiver;
  ASSERT_EQ(camera->AddReceiver(&receiver), 0);
  ASSERT_TRUE(receiver.signal.Wait([&] { return !receiver.errors.empty(); }));
  EXPECT_EQ(receiver.Errors()[0], -9);
  camera->RemoveReceiver(&receiver);
}

TEST_F(ChannelTest, ControlNeedsLivePlayAndAnAcceptedCommand) {
  CCam* camera = OpenOrFail();
  EXPECT_EQ(camera->Control(21, 0), -15);  // not playing
  EXPECT_TRUE(dvrsim::PtzLog().empty());
  FakeRecver receiver;
  ASSERT_EQ(camera->AddReceiver(&receiver), 0);
  EXPECT_EQ(camera->Control(21, 0), 0);
  EXPECT_EQ(camera->Control(21, 0x101), 0);  // the low 8 bits decide
  EXPECT_EQ(camera->Control(11, 0x100), 0);
  for (int refused : {1, 8, 10, 17, 20, 39}) EXPECT_EQ(camera->Control(refused, 0), -15) << refused;
  const std::vector<dvrsim::PtzRecord> log = dvrsim::PtzLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].dwCommand, 21u);
  EXPECT_EQ(log[0].dwStop, 0u);
  EXPECT_EQ(log[0].lDvrChannel, kFirstChannel);
  EXPECT_EQ(log[1].dwStop, 1u);
  EXPECT_EQ(log[2].dwCommand, 11u);
  EXPECT_EQ(log[2].dwStop, 0u);
  Change([](dvrsim::DvrSetup& dvr) { dvr.bPtzFails = true; });
  EXPECT_EQ(camera->Control(22, 0), -15);
  camera->RemoveReceiver(&receiver);
}

TEST_F(ChannelTest, LivePlayStopsEightSecondsAfterTheLastReceiverAndRestarts) {
  Change([](dvrsim::DvrSetup& dvr) { dvr.fSpeed = 1.0; });
  CCam* camera = OpenOrFail();
  FakeRecver receiver;
  ASSERT_EQ(camera->AddReceiver(&receiver), 0);
  EXPECT_EQ(Counters().dwActivePlays, 1u);

  camera->Restart();
  EXPECT_EQ(Counters().dwActivePlays, 0u);
  RunTimerFor(2);
  EXPECT_EQ(Counters().dwActivePlays, 1u);
  EXPECT_EQ(Counters().dwPlays, 2u);
  const size_t before = receiver.PacketCount();
  ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() > before; }));  // frames again

  const int64_t left = clock.Now();
  camera->RemoveReceiver(&receiver);
  while (Counters().dwActivePlays == 1 && clock.Now() < left + 20) {
    manager.GetTimerThread()->RunOnce();
    if (Counters().dwActivePlays == 0) {
      EXPECT_GE(clock.Now(), left + 8);
    }
  }
  EXPECT_EQ(Counters().dwActivePlays, 0u);
}

// Holds up the first delivery until the test has let go of its camera.
class GatedRecver final : public IStreamRecver {
 public:
  int OnPacket(CPacket*) override {
    if (m_bFirst.exchange(false)) {
      inDelivery.Open();
      released.WaitOpen();
    }
    return 0;
  }
  void OnStreamError(int, int) override {}
  Gate inDelivery;
  Gate released;

 private:
  std::atomic<bool> m_bFirst{true};
};

// The client lets go while a frame is being delivered and no timer call is
// pending: the channel's delivery reference is then the camera's last but
// the channel's own, and its release on the task thread retires the camera
// (detaching the channel, which must not happen under the channel's lock).
// Live play ends with the device.
TEST_F(ChannelTest, TheLastReleaseOnTheDeliveryThreadRetiresTheCamera) {
  for (int i = 0; i < 10; ++i) {
    CCam* camera = nullptr;
    ASSERT_EQ(manager.OpenCamera("hkdvr", kAddress, kPort, "admin", "12345", 1, &camera), 0);
    GatedRecver receiver;
    ASSERT_EQ(camera->AddReceiver(&receiver), 0);
    ASSERT_TRUE(receiver.inDelivery.WaitOpen());
    camera->Release();
    EXPECT_EQ(Counters().dwActiveLogins, 1u);  // the delivery still holds it
    receiver.released.Open();
    AwaitLoggedOut();
    EXPECT_EQ(Counters().dwActiveLogins, 0u);
    EXPECT_EQ(Counters().dwActivePlays, 0u);
    EXPECT_EQ(manager.Impl().m_cameras.size(), 0u);
  }
}

// A channel's sink that records the errors it is told of.
class ErrorSink final : public IDataSink {
 public:
  int AddRef() override { return ++m_nCount; }
  int Release() override { return --m_nCount; }
  void OnData(ICamChannel*, const uint8_t*, uint32_t, const FrameDesc*) override {}
  void OnError(ICamChannel*, int code) override {
    signal.Update([&] { errors.push_back(code); });
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> lock(signal.Mutex());
    return errors;
  }
  Signal signal;
  std::vector<int> errors;  // guarded by signal's mutex

 private:
  std::atomic<int> m_nCount{1};
};

// A block that was still queued for the task thread when live play stopped
// is parsed only after the play that follows has started; it belongs to the
// old play and must not reach the new play's parser (a block of an unknown
// data type makes any parse report -9).
TEST_F(ChannelTest, ABlockOfAStoppedPlayIsDroppedOnceTheNextPlayRuns) {
  Change([](dvrsim::DvrSetup& dvr) { dvr.fSpeed = 1.0; });
  CDvrProxy* device = new CDvrProxy(kAddress, kPort);
  ASSERT_EQ(device->Login("admin", "12345"), 0);
  ErrorSink sink;
  ICamChannel* created = nullptr;
  ASSERT_EQ(device->CreateChannel(&sink, 1, &created), 0);
  auto* channel = static_cast<CDvrCamChannel*>(created);
  channel->AddRef();

  ASSERT_EQ(channel->Start(), 0);
  const std::vector<int32_t> first = dvrsim::PlayHandles(kAddress, kPort, kFirstChannel);
  ASSERT_EQ(first.size(), 1u);
  const uint32_t firstPlay = channel->PlayNumber();
  channel->Stop();
  ASSERT_EQ(channel->Start(), 0);
  const std::vector<int32_t> second = dvrsim::PlayHandles(kAddress, kPort, kFirstChannel);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], first[0]);  // the SDK gave the stopped play's handle again

  const uint8_t block[] = {1, 2, 3};
  channel->Parse(first[0], firstPlay, block, sizeof block, 3);
  EXPECT_TRUE(sink.Errors().empty());
  channel->Parse(second[0], channel->PlayNumber(), block, sizeof block, 3);
  EXPECT_EQ(sink.Errors(), (std::vector<int>{-9}));

  channel->Stop();
  channel->Detach();
  channel->Release();
  EXPECT_EQ(device->Logout(), 0);
  device->Destroy();
}

TEST_F(ChannelTest, StreamInfoComesFromTheCompressionSettings) {
  Change([](dvrsim::DvrSetup& dvr) {
    NetDvrCompressionCfg& cfg = dvr.Channel(kFirstChannel).compression;
    cfg.byResolution = 9;  // no row
    cfg.byOption1 = 3;
    cfg.byOption2 = 4;
    cfg.dwBitrate = 12;
    cfg.dwFrameRate = 13;
  });
  CCam* camera = OpenOrFail();
  FakeRecver receiver;
  ASSERT_EQ(camera->AddReceiver(&receiver), 0);
  ASSERT_TRUE(receiver.signal.Wait([&] { return receiver.packets.size() >= 3; }));
  camera->RemoveReceiver(&receiver);
  std::lock_guard<std::mutex> lock(receiver.signal.Mutex());
  uint16_t width = 1, height = 1;
  receiver.packets[0]->GetFrameSize(&width, &height);
  EXPECT_EQ(width, 0);  // outside the table: no size rather than a stray one
  EXPECT_EQ(height, 0);
  EXPECT_EQ(receiver.packets[1]->GetTimestamp() - receiver.packets[0]->GetTimestamp(), 50u);  // 20 per second
}

// The simulated DVR delivers a channel's frames at the rate of its
// frame-rate code, which is the rate the channel stamps them at.
TEST_F(ChannelTest, TheDvrPacesFramesAsTheChannelStampsThem) {
  const uint32_t codes[] = {0, 1, 12, 13};  // one a channel
  Change([&](dvrsim::DvrSetup& dvr) {
    dvr.fSpeed = 1.0;
    for (int i = 0; i < 4; ++i) dvr.Channel(kFirstChannel + i).compression.dwFrameRate = codes[i];
  });
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(codes[i]);
    CCam* camera = OpenOrFail(i + 1);
    FakeRecver receiver;
    ASSERT_EQ(camera->AddReceiver(&receiver), 0);
    const std::vector<int32_t> handles = dvrsim::PlayHandles(kAddress, kPort, kFirstChannel + i);
    ASSERT_EQ(handles.size(), 1u);
    const uint32_t rate = DvrFrameRate(codes[i]);
    const double stampMs = ((rate >> 16) + 1) * 1000 / (rate & 0xFFFF);
    EXPECT_NEAR(1000.0 / stampMs, dvrsim::PlayFramesPerSecond(handles[0]), 0.02 * 1000.0 / stampMs);
    camera->RemoveReceiver(&receiver);
  }
}

TEST(DvrStreamTables, ResolutionCodes) {
  const std::pair<uint8_t, uint16_t> cases[] = {{1, 1}, {2, 0}, {3, 7}, {4, 6}, {8, 8}, {0, 0xFFFF}, {5, 0xFFFF}, {255, 0xFFFF}};
  for (const auto& c : cases) EXPECT_EQ(DvrResolutionIndex(c.first), c.second) << int(c.first);
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(ResolutionSize(8, &width, &height));
  EXPECT_EQ(width, 528u);
  EXPECT_EQ(height, 384u);
  EXPECT_TRUE(ResolutionSize(0, &width, &height));
  EXPECT_EQ(width, 176u);
  EXPECT_FALSE(ResolutionSize(0xFFFF, &width, &height));
  EXPECT_EQ(width, 0u);
}

TEST(DvrStreamTables, FrameRateCodes) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 0x000F0001}, {2, 0x00070001}, {3, 0x00030001}, {4, 0x00010001},
                                                 {5, 1}, {6, 2}, {7, 4}, {8, 6}, {9, 8}, {10, 10}, {11, 12},
                                                 {12, 16}, {13, 20}, {0, 25}, {14, 25}, {25, 25}};
  for (const auto& c : cases) EXPECT_EQ(DvrFrameRate(c.first), c.second) << c.first;
}

TEST(DvrStreamTables, BitrateCodes) {
  const uint32_t kbits[] = {16,  32,  48,  64,  80,  96,  128, 160,  192,  224,  256, 320,
                            384, 448, 512, 640, 768, 896, 1024, 1280, 1536, 1792, 2048};
  for (uint32_t code = 1; code <= 23; ++code) EXPECT_EQ(DvrBitrate(code), kbits[code - 1] * 1000) << code;
  EXPECT_EQ(DvrBitrate(0x80000000u | 123456u), 123456u);
}

}  // namespace
