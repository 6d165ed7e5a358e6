// RTSP cameras against a real RTSP server (GStreamer's) on loopback: the
// manager opens them, the camera fans their frames out, and the channel
// copes with a server that goes away, stalls or refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "../FakeTimerClock.h"
#include "RtspServer.h"
#include "TestClips.h"
#include "camera/CCam.h"
#include "camera/CCamMgr.h"
#include "camera/IStreamRecver.h"
#include "camera/ICamChannel.h"
#include "camera/IDataSink.h"
#include "camera/rtsp/CRtspDev.h"
#include "camera/rtsp/H264AccessUnit.h"
#include "camera/rtsp/RtspErrors.h"
#include "buffer/CPacket.h"
#include "FileBytes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(40);

struct Frame {
  std::vector<uint8_t> bytes;
  uint8_t byPayloadType;
  uint8_t byFrameType;
  uint8_t byBitType;
  uint16_t wWidth, wHeight;
  uint32_t dwTimestamp;
};

// Keeps what the camera hands over: every frame and every error, in order.
class RecordingReceiver final : public IStreamRecver {
 public:
  int OnPacket(CPacket* packet) override {
    Frame frame;
    frame.bytes.assign(packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLen());
    frame.byPayloadType = packet->GetPayloadType();
    frame.byFrameType = packet->GetFrameType();
    frame.byBitType = packet->GetBitType();
    packet->GetFrameSize(&frame.wWidth, &frame.wHeight);
    frame.dwTimestamp = packet->GetTimestamp();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(std::move(frame));
    m_changed.notify_all();
    return 0;
  }
  void OnStreamError(int, int code) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.push_back(Event{code, m_frames.size()});
    m_changed.notify_all();
  }

  struct Event {
    int nCode;
    size_t nFramesBefore;  // frames received before the error
  };

  // Waits until `done` holds for the frames and errors, or the bound passes.
  bool Await(const std::function<bool(const std::vector<Frame>&, const std::vector<Event>&)>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, Clock::now() + kBound, [&] { return done(m_frames, m_errors); });
  }
  bool AwaitFrames(size_t count) {
    return Await([count](const std::vector<Frame>& f, const std::vector<Event>&) { return f.size() >= count; });
  }
  bool AwaitError(size_t count = 1) {
    return Await([count](const std::vector<Frame>&, const std::vector<Event>& e) { return e.size() >= count; });
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }
  std::vector<Event> Errors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Frame> m_frames;
  std::vector<Event> m_errors;
};

std::vector<std::vector<uint8_t>> NalsOf(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> out;
  for (const NalUnit& nal : SplitAnnexB(data, size)) out.emplace_back(nal.pData, nal.pData + nal.nSize);
  return out;
}

size_t NalBytes(const std::vector<std::vector<uint8_t>>& nals) {
  size_t n = 0;
  for (const auto& nal : nals) n += nal.size();
  return n;
}

// Skips the test when GStreamer's RTSP server cannot run here.
#define START_SERVER(setup) \
  if (!server.Start(setup)) GTEST_SKIP() << "GStreamer's RTSP server does not start here"

class RtspCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRtspDevices(manager);  // as a host gets them
    manager.SetReady();
  }
  void TearDown() override {
    for (CCam* camera : opened) {
      for (RecordingReceiver* subscriber : subscribed) camera->RemoveReceiver(subscriber);
      camera->Release();
    }
    // The delayed stops run, and with them the cameras retire.
    for (int i = 0; i < 8; ++i) manager.GetTimerThread()->RunOnce();
    std::lock_guard<std::mutex> lock(manager.Impl().m_mutex);
    EXPECT_TRUE(manager.Impl().m_cameras.empty());
    EXPECT_TRUE(manager.Impl().m_devices.empty());
  }

  std::string Address(const char* path = "/clip") { return std::string("127.0.0.1") + path; }
  int Open(CCam** camera, const std::string& address, const char* type = "rtsp", const char* user = "",
           const char* password = "", int channel = 1, int port = -1) {
    const int result = manager.OpenCamera(type, address.c_str(), port < 0 ? server.Port() : port, user, password,
                                          channel, camera);
    if (result == 0) opened.push_back(*camera);
    return result;
  }
  void Subscribe(CCam* camera, RecordingReceiver* subscriber) {
    ASSERT_EQ(camera->AddReceiver(subscriber), 0);
    subscribed.push_back(subscriber);
  }

  FakeTimerClock clock;
  CCamMgr manager{&clock};
  RtspServer server;
  // Subscribed until TearDown, so they outlive the test's body.
  RecordingReceiver receiver;
  RecordingReceiver second;
  std::vector<CCam*> opened;
  std::vector<RecordingReceiver*> subscribed;
};

TEST_F(RtspCameraTest, FramesAreTheClipsAccessUnitsInOrderWithTheirTypesSizesAndTimes) {
  START_SERVER(RtspServer::Setup());
  const std::vector<ClipFrame> clip = TestClipFrames();
  ASSERT_EQ(clip.size(), 250u);
  const std::vector<uint8_t> clipBytes = ReadFileBytes(TestClipPath());

  CCam* camera = nullptr;
  ASSERT_EQ(Open(&camera, Address()), 0);
  Subscribe(camera, &receiver);
  // The clip ends after 250 frames; its end is a lost stream.
  ASSERT_TRUE(receiver.AwaitError());
  const RecordingReceiver::Event end = receiver.Errors()[0];
  EXPECT_EQ(end.nCode, ERR_RTSP_LOST);
  ASSERT_EQ(end.nFramesBefore, clip.size());

  const std::vector<Frame> frames = receiver.Frames();
  for (size_t i = 0; i < clip.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i << " " << clip[i].cPictType);
    const Frame& got = frames[i];
    const auto expected = NalsOf(clipBytes.data() + clip[i].qwPos, clip[i].dwSize);
    const auto received = NalsOf(got.bytes.data(), got.bytes.size());
    EXPECT_EQ(received, expected);
    // Every NAL unit behind a 4-byte start code, nothing else in between.
    EXPECT_EQ(got.bytes.size(), NalBytes(expected) + 4 * expected.size());
    const uint8_t type = clip[i].bKey ? 0 : clip[i].cPictType == 'B' ? 2 : 1;
    EXPECT_EQ(got.byFrameType, type);
    EXPECT_EQ(got.byBitType, type);
    EXPECT_EQ(got.byPayloadType, 96);
    EXPECT_EQ(got.wWidth, kTestClipWidth);
    EXPECT_EQ(got.wHeight, kTestClipHeight);
    // The stream's clock: one frame every 40 ms.
    if (i >= 2) {
      EXPECT_EQ(got.dwTimestamp - frames[i - 1].dwTimestamp, 40u);
    }
  }
}

bool StartAgain(RtspServer& server, uint16_t port) {
  RtspServer::Setup setup;
  setup.wPort = port;
  // The port may need a moment before it can be bound again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (server.Start(setup)) return true;
  }
  return false;
}

// The loss is reported once; while the server is away the camera tries again
// every half second at most, so frames are back as soon as it is.
TEST_F(RtspCameraTest, AServerThatGoesAwayIsReportedOnceAndTheStreamComesBack) {
  START_SERVER(RtspServer::Setup());
  CCam* camera = nullptr;
  ASSERT_EQ(Open(&camera, Address()), 0);
  Subscribe(camera, &receiver);
  Subscribe(camera, &second);
  ASSERT_TRUE(receiver.AwaitFrames(10));

  const uint16_t port = server.Port();
  server.Stop();
  ASSERT_TRUE(receiver.AwaitError());
  ASSERT_TRUE(second.AwaitError());
  EXPECT_EQ(receiver.Errors()[0].nCode, ERR_RTSP_LOST);
  EXPECT_EQ(second.Errors()[0].nCode, ERR_RTSP_LOST);
  const CameraHealth away = camera->Health();
  EXPECT_NE(away.state, CAMERA_STATE_PLAYING);
  EXPECT_LE(away.retryMs, 500u);
  EXPECT_EQ(manager.Impl().RecoveryLimitsOf("rtsp").dwMaxRetryMs, 500u);

  ASSERT_TRUE(StartAgain(server, port));
  const size_t before = receiver.Errors()[0].nFramesBefore;
  ASSERT_TRUE(receiver.AwaitFrames(before + 10));
  const std::vector<Frame> frames = receiver.Frames();
  // The new session starts at the clip's first key frame.
  EXPECT_EQ(frames[before].byFrameType, 0);
  // The refused attempts while the server was away are not reported.
  EXPECT_EQ(receiver.Errors().size(), 1u);
  EXPECT_EQ(second.Errors().size(), 1u);
  EXPECT_EQ(camera->Health().recoveries, 1u);
  EXPECT_EQ(camera->Health().state, CAMERA_STATE_PLAYING);
}

// A server that holds still with its connection open: the camera's watchdog
// reports the silence (no data) and gets the stream back once it goes on.
TEST_F(RtspCameraTest, AStalledServerIsReportedAsNoDataAndTheStreamComesBackWhenItGoesOn) {
  START_SERVER(RtspServer::Setup());
  CCam* camera = nullptr;
  ASSERT_EQ(Open(&camera, Address()), 0);
  Subscribe(camera, &receiver);
  ASSERT_TRUE(receiver.AwaitFrames(5));
  server.Freeze();
  ASSERT_TRUE(receiver.AwaitError());
  EXPECT_EQ(receiver.Errors()[0].nCode, ERR_CAM_NO_DATA);
  server.Thaw();
  const size_t before = receiver.Errors()[0].nFramesBefore;
  ASSERT_TRUE(receiver.AwaitFrames(before + 10));
  EXPECT_EQ(receiver.Errors().size(), 1u);
}

TEST_F(RtspCameraTest, RestartStopsTheStreamAndTheTimerStartsItAgain) {
  START_SERVER(RtspServer::Setup());
  CCam* camera = nullptr;
  ASSERT_EQ(Open(&camera, Address()), 0);
  Subscribe(camera, &receiver);
  ASSERT_TRUE(receiver.AwaitFrames(5));
  camera->Restart();
  const size_t stopped = receiver.Frames().size();
  for (int i = 0; i < 4; ++i) manager.GetTimerThread()->RunOnce();
  ASSERT_TRUE(receiver.AwaitFrames(stopped + 5));
  EXPECT_EQ(receiver.Frames()[stopped].byFrameType, 0);  // a new session
  EXPECT_TRUE(receiver.Errors().empty());
}

// GStreamer sends a bare H.264 file with one time for every frame: the
// frames come at once and without a loss, stamped as they arrive from the
// third on (the first two of any session may share a time).
TEST_F(RtspCameraTest, AStreamWithoutUsableTimestampsIsStampedOnArrival) {
  RtspServer::Setup setup;
  setup.strClip = TestClipPath();
  setup.bBare = true;
  START_SERVER(setup);
  CCam* camera = nullptr;
  ASSERT_EQ(Open(&camera, Address()), 0);
  Subscribe(camera, &receiver);
  ASSERT_TRUE(receiver.AwaitFrames(50));
  for (const RecordingReceiver::Event& e : receiver.Errors()) EXPECT_GE(e.nFramesBefore, 50u) << e.nCode;
  const std::vector<Frame> frames = receiver.Frames();
  for (size_t i = 2; i < 50; ++i) EXPECT_GT(frames[i].dwTimestamp - frames[i - 1].dwTimestamp, 0u) << i;
  EXPECT_EQ(frames[0].byFrameType, 0);
}

TEST_F(RtspCameraTest, OpenersOfOneStreamShareItsCamera) {
  START_SERVER(RtspServer::Setup());
  CCam* first = nullptr;
  CCam* again = nullptr;
  CCam* other = nullptr;
  ASSERT_EQ(Open(&first, Address()), 0);
  ASSERT_EQ(Open(&again, "rtsp://127.0.0.1/clip"), 0);
  EXPECT_EQ(again, first);
  // Another path on the same host is another stream, not this camera.
  EXPECT_EQ(Open(&other, Address("/nope")), ERR_RTSP_NO_STREAM);
  EXPECT_EQ(Open(&other, Address(), "rtsp", "someone", "else"), ERR_CAM_CREDENTIALS);
  EXPECT_EQ(other, nullptr);
  ASSERT_EQ(Open(&other, Address(), "rtsp", "", "", 2), 0);  // another channel: another camera
  EXPECT_NE(other, first);
  EXPECT_EQ(manager.Impl().m_devices.size(), 1u);
  EXPECT_EQ(manager.Impl().m_cameras.size(), 2u);
  EXPECT_EQ(first->Control(21, 0), ERR_RTSP_NO_PTZ);  // RTSP has no camera control
}

TEST_F(RtspCameraTest, CredentialsTheServerRefusesGiveTheLoginError) {
  RtspServer::Setup setup;
  setup.strUser = "viewer";
  setup.strPassword = "p@ss:w/rd %";
  START_SERVER(setup);
  CCam* camera = nullptr;
  EXPECT_EQ(Open(&camera, Address(), "rtsp", "viewer", "wrong"), ERR_RTSP_LOGIN);
  EXPECT_EQ(camera, nullptr);
  EXPECT_EQ(Open(&camera, Address()), ERR_RTSP_LOGIN);  // none at all
  EXPECT_TRUE(manager.Impl().m_devices.empty());
  ASSERT_EQ(Open(&camera, Address(), "rtsp", "viewer", "p@ss:w/rd %"), 0);
  // libavformat's own lines could show the URL with the password: it writes none.
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
  Subscribe(camera, &receiver);
  EXPECT_TRUE(receiver.AwaitFrames(5));
}

TEST_F(RtspCameraTest, StreamsThatCannotBeOpenedGiveClearCodes) {
  RtspServer::Setup setup;
  setup.strPath = "/stream2";
  START_SERVER(setup);
  CCam* camera = nullptr;
  EXPECT_EQ(Open(&camera, Address("/nope")), ERR_RTSP_NO_STREAM);
  EXPECT_EQ(Open(&camera, "127.0.0.1", "rtsp", "", "", 1), ERR_RTSP_NO_STREAM);  // /stream1 is not there
  EXPECT_EQ(Open(&camera, "127.0.0.1", "rtsp", "", "", 9), ERR_RTSP_NO_STREAM);  // no common path
  EXPECT_EQ(Open(&camera, Address("/stream2"), "rtsp", "", "", 1, UnusedLoopbackPort()), ERR_RTSP_CONNECT);
  EXPECT_EQ(Open(&camera, "no such host!", "rtsp"), ERR_RTSP_CONNECT);
  EXPECT_EQ(camera, nullptr);
  EXPECT_TRUE(manager.Impl().m_devices.empty());
  // The second channel's common path is the server's.
  ASSERT_EQ(Open(&camera, "127.0.0.1", "rtsp", "", "", 2), 0);
  Subscribe(camera, &receiver);
  EXPECT_TRUE(receiver.AwaitFrames(5));
}

TEST_F(RtspCameraTest, OtherCodecsAreRefused) {
  RtspServer::Setup setup;
  setup.bVp8 = true;
  START_SERVER(setup);
  CCam* camera = nullptr;
  EXPECT_EQ(Open(&camera, Address()), ERR_RTSP_CODEC);
  EXPECT_EQ(camera, nullptr);
}

TEST_F(RtspCameraTest, RtpOverUdpIsAnOption) {
  RtspServer::Setup setup;
  setup.bUdpOnly = true;
  START_SERVER(setup);
  CCam* camera = nullptr;
  EXPECT_NE(Open(&camera, Address(), "rtsp"), 0);  // RTP inside the connection, the default
  ASSERT_EQ(Open(&camera, Address(), "rtsp-udp"), 0);
  Subscribe(camera, &receiver);
  // Datagrams may get lost even on loopback: a key frame among the first
  // two GOPs' worth is enough.
  ASSERT_TRUE(receiver.AwaitFrames(60));
  const std::vector<Frame> frames = receiver.Frames();
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.byFrameType == 0; }));
}

// A sink that counts what its channel delivers.
class CountingSink final : public IDataSink {
 public:
  int AddRef() override { return ++m_nRefs; }
  int Release() override { return --m_nRefs; }
  void OnData(ICamChannel*, const uint8_t*, uint32_t, const FrameDesc*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nFrames;
    m_changed.notify_all();
  }
  void OnError(ICamChannel*, int) override {}
  bool AwaitFrames(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, Clock::now() + kBound, [&] { return m_nFrames >= count; });
  }
  int Refs() const { return m_nRefs.load(); }

 private:
  std::atomic<int> m_nRefs{1};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_nFrames = 0;
};

// Stop returns at once even when the server holds the reader in a blocking
// read or in opening the stream, timeouts far away.
TEST_F(RtspCameraTest, StopInterruptsABlockedReader) {
  START_SERVER(RtspServer::Setup());
  RtspOptions patient;
  patient.dwOpenTimeoutMs = 60000;
  patient.dwDataTimeoutMs = 60000;
  CRtspDev* device = new CRtspDev(Address().c_str(), server.Port(), patient);
  ASSERT_EQ(device->Login("", ""), 0);
  CountingSink sink;
  ICamChannel* channel = nullptr;
  ASSERT_EQ(device->CreateChannel(&sink, 1, &channel), 0);
  channel->AddRef();
  StreamInfo info;
  EXPECT_EQ(channel->GetStreamInfo(&info), 0);
  EXPECT_EQ(info.wPayloadType, 96);
  EXPECT_EQ(info.wResolution, 7);  // the table's 704 x 576, the test clip's size
  EXPECT_EQ(info.dwFrameRate, 25u);
  EXPECT_EQ(channel->Control(23, 0), ERR_RTSP_NO_PTZ);

  auto stopWithin = [&](const char* where) {
    SCOPED_TRACE(where);
    auto stopped = std::async(std::launch::async, [channel] { channel->Stop(); });
    const bool prompt = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(prompt);
    if (!prompt) server.Thaw();  // let the reader go, so that the test ends
  };
  ASSERT_EQ(channel->Start(), 0);
  ASSERT_TRUE(sink.AwaitFrames(5));
  server.Freeze();
  stopWithin("reading");
  ASSERT_EQ(channel->Start(), 0);  // opens against the frozen server
  stopWithin("opening");
  server.Thaw();

  channel->Detach();
  EXPECT_EQ(sink.Refs(), 1);
  channel->Release();
  device->Logout();
  device->Destroy();
}

}  // namespace
