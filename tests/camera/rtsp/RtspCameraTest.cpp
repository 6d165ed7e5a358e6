// RTSP cameras against a real RTSP server (GStreamer's) on loopback: the
// manager opens them, the camera fans their frames out, and the channel
// copes with a server that goes away, stalls or refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <vector>

#include "../FakeTimerClock.h"
#include "RtspServer.h"
#include "TestClips.h"
#include "camera/CCam.h"
#include "camera/CCamMgr.h"
#include "camera/IStreamRecver.h"
#include "camera/rtsp/CRtspDev.h"
#include "camera/rtsp/H264AccessUnit.h"
#include "camera/rtsp/RtspErrors.h"
#include "transport/CPacket.h"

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
  void OnPacket(CPacket* packet) override {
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

class RtspCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RtspOptions options;
    options.dwOpenTimeoutMs = 5000;
    options.dwDataTimeoutMs = 1500;
    options.dwRetryFirstMs = 200;
    options.dwRetryMaxMs = 1000;
    RegisterRtspDevices(manager, &options);
    manager.SetReady();
  }
  void TearDown() override {
    for (CCam* camera : opened) {
      for (RecordingReceiver* receiver : subscribed) camera->RemoveReceiver(receiver);
      camera->Release();
    }
    // The delayed stops run, and with them the cameras retire.
    for (int i = 0; i < 8; ++i) manager.GetTimerThread()->RunOnce();
    std::lock_guard<std::mutex> lock(manager.Impl().m_mutex);
    EXPECT_TRUE(manager.Impl().m_cameras.empty());
    EXPECT_TRUE(manager.Impl().m_devices.empty());
  }

  void StartServer(RtspServer::Setup setup = {}) {
    if (!server.Start(setup)) GTEST_SKIP() << "GStreamer's RTSP server does not start here";
  }
  std::string Address(const char* path = "/clip") { return std::string("127.0.0.1") + path; }
  int Open(CCam** camera, const std::string& address, const char* type = "rtsp", const char* user = "",
           const char* password = "", int channel = 1, int port = -1) {
    const int result = manager.OpenCamera(type, address.c_str(), port < 0 ? server.Port() : port, user, password,
                                          channel, camera);
    if (result == 0) opened.push_back(*camera);
    return result;
  }
  void Subscribe(CCam* camera, RecordingReceiver* receiver) {
    ASSERT_EQ(camera->AddReceiver(receiver), 0);
    subscribed.push_back(receiver);
  }

  FakeTimerClock clock;
  CCamMgr manager{&clock};
  RtspServer server;
  std::vector<CCam*> opened;
  std::vector<RecordingReceiver*> subscribed;
};

TEST_F(RtspCameraTest, FramesAreTheClipsAccessUnitsInOrderWithTheirTypesSizesAndTimes) {
  StartServer();
  const std::vector<ClipFrame> clip = TestClipFrames();
  ASSERT_EQ(clip.size(), 250u);
  std::ifstream file(TestClipPath(), std::ios::binary);
  const std::vector<uint8_t> clipBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  CCam* camera = nullptr;
  ASSERT_EQ(Open(&camera, Address()), 0);
  RecordingReceiver receiver;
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
    EXPECT_EQ(got.wWidth, 640);
    EXPECT_EQ(got.wHeight, 480);
    // The stream's clock: one frame every 40 ms.
    if (i >= 2) {
      EXPECT_EQ(got.dwTimestamp - frames[i - 1].dwTimestamp, 40u);
    }
  }
}

}  // namespace
