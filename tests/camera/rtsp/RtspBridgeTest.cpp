// An RTSP camera bridged into a conference: GStreamer's RTSP server streams
// the test clip, a facade opens it as an "rtsp" device and links to the test
// media server, and what the server receives decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaServer.h"
#include "RtspServer.h"
#include "TestClips.h"
#include "camera/CCamMgr.h"
#include "camera/CCamMgrImpl.h"
#include "camera/CamMgrInstance.h"
#include "frame/Zemrix.h"

namespace {

constexpr const char* kSelf = "00000001-00000002";

// Keeps the codes the facade reports.
class Errors final : public IErrorCallback {
 public:
  int OnError(CZemrix*, int code) override {
    codes.push_back(code);
    return 1;
  }
  std::vector<int> codes;  // the error thread's; read after ReleaseZemrix
};

// What ffmpeg says while decoding `file`: empty when every frame decodes.
std::string DecoderMessages(const std::string& file) {
  const std::string command = std::string(ZEMRIX_FFMPEG) + " -nostdin -v error -i " + file + " -f null - 2>&1";
  std::string messages;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) messages += line;
    pclose(pipe);
  }
  return messages;
}

// Whether the process's camera manager holds no camera any more.
bool CamerasRetired() {
  CCamMgrImpl& impl = GetCamMgr()->Impl();
  std::lock_guard<std::mutex> lock(impl.m_mutex);
  return impl.m_cameras.empty();
}

TEST(RtspBridge, TheCamerasVideoReachesTheMediaServerAndDecodes) {
  RtspServer camera;
  if (!camera.Start(RtspServer::Setup{})) GTEST_SKIP() << "GStreamer's RTSP server does not start here";
  mediaserver::CMediaServer server;
  std::string problem;
  ASSERT_TRUE(server.Start(mediaserver::ServerConfig{}, &problem)) << problem;
  ASSERT_TRUE(InitZemrixSystem());

  Errors errors;
  CZemrix* client = CreateZemrix(&errors);
  ASSERT_EQ(0, client->OpenCamera("rtsp", "127.0.0.1/clip", camera.Port(), "", "", 1));
  client->Register("7@rtsp", kSelf, "127.0.0.1", server.Port());
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_EQ(0, client->StartStreaming());

  mediaserver::LinkId link;
  link.src = mediaserver::Mmid{2, 1};
  link.dwLinkNumber = 1;
  const size_t frames = TestClipFrames().size();
  const bool arrived = server.WaitUntil(
      [&](const mediaserver::ServerSnapshot& s) {
        const mediaserver::LinkSnapshot* l = s.Find(link);
        return l && l->qwMerged >= frames;
      },
      std::chrono::seconds(60));
  ReleaseZemrix(client);
  // The camera retires once its delayed stop has run, and its reader is
  // joined then: nothing of it may outlive the test's process.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!CamerasRetired() && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(CamerasRetired());
  ASSERT_TRUE(arrived);

  const mediaserver::ServerSnapshot snapshot = server.Snapshot();
  const mediaserver::LinkSnapshot* received = snapshot.Find(link);
  ASSERT_NE(nullptr, received);
  EXPECT_GE(received->figures.qwKeyFrames, frames / 50);  // one a GOP of 50
  EXPECT_EQ(0u, received->figures.qwBadHeaders);
  const std::string file = ::testing::TempDir() + "rtsp-bridge.h264";
  const std::vector<uint8_t> stream = server.MergedStream(link);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
  EXPECT_EQ("", DecoderMessages(file));
  server.Stop();
}

}  // namespace
