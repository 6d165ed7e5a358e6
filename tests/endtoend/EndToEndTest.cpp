// The whole road over real TCP on loopback: a simulated DVR channel, through
// a facade, to the test's media server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <thread>

#include "HostDoubles.h"
#include "LinkTestServer.h"
#include "Signal.h"
#include "TestClips.h"
#include "camera/CDvrErrorWindow.h"
#include "client/CClientEnd.h"
#include "client/CSessionHolder.h"
#include "transport/CVideoSession.h"
#include "dvr/DvrSim.h"
#include "frame/CAsyncThread.h"
#include "client/CZemrixFacade.h"
#include "frame/Zemrix.h"
#include "client/ZemrixSystem.h"
#include "HCNetSDK.h"
#include "platform/MessageWindow.h"
#include "FileBytes.h"
#include "LargestAllocation.h"
#include "platform/DebugOutput.h"

namespace {

constexpr uint16_t kDvrPort = 8000;
constexpr uint32_t kSelfHigh = 0x12;
constexpr uint32_t kSelfLow = 0x34;
constexpr const char* kSelf = "00000012-00000034";
constexpr uint32_t kRoom = 42;

using Clock = std::chrono::steady_clock;



// Links that are made again quickly, with deadlines that still leave a
// loaded machine time to connect and reply over loopback.
LinkTimings QuickTimings() {
  LinkTimings timings;
  timings.dwConnectMs = 3000;
  timings.dwReplyMs = 3000;
  timings.dwRelinkFirstMs = 50;
  timings.dwRelinkMaxMs = 400;
  timings.dwTickMs = 10;
  return timings;
}

// The H.264 stream of `packets` as the camera made it: a DVR key frame
// carries the DVR's 44 bytes after the picture.
std::string Elementary(const std::vector<ReceivedPacket>& packets) {
  std::string stream;
  for (const ReceivedPacket& packet : packets)
    stream += packet.byBitType == 0 ? packet.payload.substr(0, packet.payload.size() - 44) : packet.payload;
  return stream;
}

// What ffmpeg says while decoding `stream`: empty when every frame decodes.
std::string DecoderMessages(const std::string& stream, const std::string& name) {
#if defined(_WIN32)
  (void)stream;
  (void)name;
  return "";  // the cross build's tests cannot run the build machine's ffmpeg
#else
  const std::string file = testing::TempDir() + name + ".h264";
  std::ofstream(file, std::ios::binary) << stream;
  const std::string command =
      std::string(ZEMRIX_FFMPEG) + " -nostdin -v error -xerror -f h264 -i " + file + " -f null - 2>&1";
  std::string messages;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) messages += line;
    if (pclose(pipe) != 0) messages += "ffmpeg failed\n";
  }
  return messages;
#endif
}

// A port on which nothing listens.
uint16_t ClosedPort() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(InitZemrixSystem());
    // Once per process: a camera an earlier repeat released keeps its play
    // for seconds. Ended here behind its back, the play's handle would go to
    // a later test's play, which the camera's late stop then ends.
    static bool s_bReset = false;
    if (!s_bReset) dvrsim::Reset();
    s_bReset = true;
    // An attempt that fails where none should (a deadline missed under load)
    // says why in the test's output; elsewhere such lines go to the debugger.
    zemrix::SetDebugSink([](const std::string& line) {
      if (line.find(" not made: ") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
    });
    // Reset forgot the window: the SDK's messages go to it again.
    NET_DVR_SetDVRMessage(kNetDvrMessage, static_cast<DvrWindowHandle>(CDvrErrorWindow::Instance().Handle()));
    dvrsim::SetMessagePoster([](DvrWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
      zemrix::PostWindowMessage(window, message, wParam, lParam);
    });
  }

  // A DVR of its own for every test: the camera of the one before may still
  // be in its eight seconds before it stops.
  void SetUp() override {
    static int s_nDvrs = 0;
    m_address = "10.0.1." + std::to_string(++s_nDvrs);
    kDvrAddress = m_address.c_str();
    dvrsim::DvrSetup dvr;
    dvr.sAddress = kDvrAddress;
    dvr.wPort = kDvrPort;
    dvr.byChanNum = 1;
    dvr.byStartChan = 1;
    dvr.fSpeed = 1;
    dvrsim::ChannelSetup& channel = dvr.Channel(1);
    channel.sClip = TestClipPath();
    channel.bLoop = false;
    dvrsim::AddDvr(dvr);
  }
  void TearDown() override {
    if (client) ReleaseZemrix(client);
    client = nullptr;
  }

  void ChangeDvr(const std::function<void(dvrsim::DvrSetup&)>& change) {
    ASSERT_TRUE(dvrsim::UpdateDvr(kDvrAddress, kDvrPort, change));
  }
  // A facade with the DVR's camera, registered with `server`.
  void Open(uint16_t serverPort, const LinkTimings& timings = QuickTimings()) {
    client = CreateZemrix(&callback);
    ASSERT_NE(nullptr, client);
    ASSERT_EQ(0, client->OpenCamera("hkdvr", kDvrAddress, kDvrPort, "admin", "12345", 1));
    Endpoint()->SetLinkTimings(timings);
    ASSERT_EQ(0, client->Register("42@conference", kSelf, "127.0.0.1", serverPort));
  }
  CClientEnd* Endpoint() { return static_cast<CZemrixFacade*>(client)->Endpoint(); }
  // Reads the endpoint's state on its thread until `done` holds, or a bound.
  bool AwaitEndpoint(const std::function<bool(CClientEnd&)>& done) {
    const auto bound = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < bound) {
      bool result = false;
      if (!RunOn(Endpoint()->TaskThread(), [&] { result = done(*Endpoint()); })) return false;
      if (result) return true;
      std::this_thread::yield();
    }
    return false;
  }
  bool AwaitVideoConnections(uint16_t count) {
    return AwaitEndpoint([&](CClientEnd& endpoint) {
      return endpoint.Holder() && endpoint.Holder()->VideoSession()->LinkCount(kSelfLow, kSelfHigh) == count;
    });
  }
  bool AwaitErrors(size_t count) {
    return callback.signal.Wait([&] { return callback.codes.size() >= count; });
  }
  static LinkValues Values(int32_t mediaType, uint32_t srcHigh, uint32_t srcLow, uint32_t linkNumber) {
    LinkValues values;
    values.dwRoom = kRoom;
    values.dwSelfHigh = kSelfHigh;
    values.dwSelfLow = kSelfLow;
    values.dwSrcHigh = srcHigh;
    values.dwSrcLow = srcLow;
    values.nMediaType = mediaType;
    values.dwLinkNumber = linkNumber;
    return values;
  }
  // The `count` connections that carry the link, once the server sees them
  // open; empty when it does not within its bound.
  static std::vector<size_t> LinkConnections(LinkTestServer& server, size_t count) {
    std::vector<size_t> open;
    if (!server.Wait([&] { return (open = server.OpenConnections()).size() == count; })) return {};
    return open;
  }
  // The index of the link's one open connection.
  static void OnlyConnection(LinkTestServer& server, size_t* index) {
    const std::vector<size_t> open = LinkConnections(server, 1);
    ASSERT_EQ(1u, open.size()) << "no one open connection";
    *index = open[0];
  }
  // Every packet of `connections`, in sequence-number order.
  static std::vector<ReceivedPacket> Merged(LinkTestServer& server, const std::vector<size_t>& connections) {
    std::vector<ReceivedPacket> all;
    for (size_t i : connections) {
      std::vector<ReceivedPacket> packets = server.Packets(i);
      all.insert(all.end(), packets.begin(), packets.end());
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const ReceivedPacket& a, const ReceivedPacket& b) { return a.wSequence < b.wSequence; });
    return all;
  }

  RecordingCallback callback;
  CZemrix* client = nullptr;
  std::string m_address;
  const char* kDvrAddress = nullptr;
};

TEST_F(EndToEndTest, TwoParallelConnectionsOfOneLinkCarryEveryFrameOfTheCamera) {
  const std::vector<ClipFrame> frames = TestClipFrames();
  const std::vector<uint8_t> clip = ReadFileBytes(TestClipPath());
  ASSERT_GE(frames.size(), 100u);
  const uint32_t kFrames = 100;
  ChangeDvr([&](dvrsim::DvrSetup& dvr) { dvr.Channel(1).dwMaxFrames = kFrames; });
  LinkTestServer server;
  Open(server.Port());
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_TRUE(AwaitVideoConnections(2));
  const std::vector<size_t> carriers = LinkConnections(server, 2);
  ASSERT_EQ(2u, carriers.size());
  for (size_t i : carriers)
    EXPECT_EQ(ExpectedLinkRequest(Values(1, kSelfHigh, kSelfLow, 1)), server.Request(i)) << "request " << i;
  ASSERT_EQ(0, client->StartStreaming());
  ASSERT_TRUE(server.Wait([&] { return server.PacketCount() >= kFrames; }));

  const std::vector<ReceivedPacket> packets = Merged(server, carriers);
  ASSERT_EQ(kFrames, packets.size());
  // At the camera's pace a frame mostly finds the connection that carried
  // the one before idle again, so how the frames split between the two is
  // timing: the merge by sequence number holds either way.
  std::printf("frames per connection: %zu, %zu\n", server.Packets(carriers[0]).size(),
              server.Packets(carriers[1]).size());
  for (uint32_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const ReceivedPacket& packet = packets[i];
    const ClipFrame& frame = frames[i];
    EXPECT_EQ(1001 + i, packet.wSequence);
    EXPECT_EQ(i, packet.dwFrameSeq);
    EXPECT_EQ((uint64_t{kSelfHigh} << 32) | kSelfLow, packet.qwSourceId);
    EXPECT_EQ(frame.bKey ? 0 : frame.cPictType == 'B' ? 2 : 1, packet.byBitType);
    const size_t extra = frame.bKey ? 44 : 0;
    ASSERT_EQ(frame.dwSize + extra, packet.payload.size());
    EXPECT_TRUE(std::equal(clip.begin() + static_cast<long>(frame.qwPos),
                           clip.begin() + static_cast<long>(frame.qwPos + frame.dwSize), packet.payload.begin(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    if (frame.bKey) {
      EXPECT_EQ(std::string("\x28\xCD\xCD\xCD", 4), packet.payload.substr(packet.payload.size() - 4));
    }
  }
  for (size_t i : carriers) EXPECT_FALSE(server.StreamBroken(i));
  EXPECT_TRUE(callback.Codes().empty());
}

// One camera, sixteen hosts: every receiver's stream is the camera's, frame
// for frame and byte for byte, from the key frame it joined at to the end.
TEST_F(EndToEndTest, SixteenHostsOnOneCameraEachGetItsStreamByteForByte) {
  constexpr uint32_t kHosts = 16;
  const uint32_t kFrames = 100;
  const std::vector<ClipFrame> frames = TestClipFrames();
  const std::vector<uint8_t> clip = ReadFileBytes(TestClipPath());
  ChangeDvr([&](dvrsim::DvrSetup& dvr) { dvr.Channel(1).dwMaxFrames = kFrames; });
  LinkTestServer server;
  // Released before the fixture's callback goes, also when a check ends the test.
  struct Released {
    void operator()(CZemrix* host) const { ReleaseZemrix(host); }
  };
  std::vector<std::unique_ptr<CZemrix, Released>> hosts;
  for (uint32_t h = 0; h < kHosts; ++h) {
    char self[24];
    std::snprintf(self, sizeof self, "%08x-%08x", kSelfHigh, 0x100 + h);
    CZemrix* host = CreateZemrix(&callback);
    ASSERT_NE(nullptr, host);
    hosts.emplace_back(host);
    ASSERT_EQ(0, host->OpenCamera("hkdvr", kDvrAddress, kDvrPort, "admin", "12345", 1));
    static_cast<CZemrixFacade*>(host)->Endpoint()->SetLinkTimings(QuickTimings());
    ASSERT_EQ(0, host->Register("42@conference", self, "127.0.0.1", server.Port()));
    ASSERT_EQ(0, host->CreateLink(1, self, 1));
  }
  const std::vector<size_t> carriers = LinkConnections(server, kHosts);
  ASSERT_EQ(kHosts, carriers.size());
  for (const auto& host : hosts) ASSERT_EQ(0, host->StartStreaming());
  ASSERT_TRUE(server.Wait([&] {
    for (size_t i : carriers) {
      const std::vector<ReceivedPacket> packets = server.Packets(i);
      if (packets.empty() || packets.back().dwFrameSeq < kFrames - 1) return false;
    }
    return true;
  }));
  // A machine loaded enough to starve the camera for 3 s makes its watchdog
  // open the play again: the clip starts over under later frame numbers. A
  // key frame that is the clip's first starts a play.
  const std::string firstKey(clip.begin() + static_cast<long>(frames[0].qwPos),
                             clip.begin() + static_cast<long>(frames[0].qwPos + frames[0].dwSize));
  std::set<uint64_t> sources;
  std::map<uint32_t, std::string> seen;  // by frame number, as the first receiver of it got it
  for (size_t i : carriers) {
    SCOPED_TRACE(i);
    const std::vector<ReceivedPacket> packets = server.Packets(i);
    sources.insert(packets.front().qwSourceId);
    EXPECT_EQ(0, packets.front().byBitType);  // joined at a key frame
    uint32_t playStart = 0;
    for (size_t k = 0; k < packets.size(); ++k) {
      const ReceivedPacket& packet = packets[k];
      ASSERT_EQ(packets.front().dwFrameSeq + k, packet.dwFrameSeq) << "a frame missing";
      const auto first = seen.emplace(packet.dwFrameSeq, packet.payload);
      ASSERT_TRUE(first.second || first.first->second == packet.payload) << "receivers differ on frame "
                                                                         << packet.dwFrameSeq;
      if (packet.byBitType == 0 && packet.payload.compare(0, firstKey.size(), firstKey) == 0)
        playStart = packet.dwFrameSeq;
      ASSERT_LT(packet.dwFrameSeq - playStart, frames.size());
      const ClipFrame& frame = frames[packet.dwFrameSeq - playStart];
      const size_t extra = frame.bKey ? 44 : 0;
      ASSERT_EQ(frame.dwSize + extra, packet.payload.size());
      ASSERT_TRUE(std::equal(clip.begin() + static_cast<long>(frame.qwPos),
                             clip.begin() + static_cast<long>(frame.qwPos + frame.dwSize), packet.payload.begin(),
                             [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
          << "frame " << packet.dwFrameSeq;
    }
    EXPECT_FALSE(server.StreamBroken(i));
  }
  EXPECT_EQ(kHosts, sources.size());  // each host's own connection
  hosts.clear();
  // The DVR ends its play after the last frame: where the checks take more
  // than 3 s (a loaded sanitizer run), the camera's watchdog says so. No link
  // fault may be reported.
  for (int code : callback.Codes()) EXPECT_EQ(ERR_DEVICE_UNREACHABLE, code);
}

TEST_F(EndToEndTest, AnAudioLinkTakesItsSlotAndWhatThePeerSendsComesBack) {
  LinkTestServer server;
  Open(server.Port());
  ASSERT_EQ(0, client->CreateLink(0, "00000000-00000003", 7));
  size_t link = 0;
  ASSERT_NO_FATAL_FAILURE(OnlyConnection(server, &link));
  EXPECT_EQ(ExpectedLinkRequest(Values(0, 0, 3, 7)), server.Request(link));
  std::string records;
  for (uint16_t i = 0; i < 5; ++i) records += StreamRecord(0, i, std::string(160, static_cast<char>(i)));
  server.Send(link, records);
  EXPECT_TRUE(AwaitEndpoint([](CClientEnd& endpoint) { return endpoint.PeerPacketCount() == 5; }));
  EXPECT_FALSE(server.Ended(link));
}

// The longest record the stream format allows.
constexpr uint32_t kLongestRecord = 52428800;

// Puts a debug sink in place for a test's life.
class ScopedDebugSink {
 public:
  explicit ScopedDebugSink(zemrix::DebugSink sink) : m_previous(zemrix::SetDebugSink(std::move(sink))) {}
  ~ScopedDebugSink() { zemrix::SetDebugSink(m_previous); }

 private:
  zemrix::DebugSink m_previous;
};

// What a hostile peer's record header declares, and the first bytes after it.
std::string DeclaredRecord(uint32_t length) {
  std::string header = "Tq8R";
  for (int i = 0; i < 4; ++i) header += static_cast<char>(length >> (8 * i));
  return header + std::string(1024, 'x');
}

// A video connection throws away what the peer sends: a record far longer
// than any kept is skipped unread, and the one after it is read.
TEST_F(EndToEndTest, AHugeRecordOnAVideoConnectionIsSkippedWithoutItsLength) {
  LinkTestServer server;
  Open(server.Port());
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_TRUE(AwaitVideoConnections(1));
  size_t link = 0;
  ASSERT_NO_FATAL_FAILURE(OnlyConnection(server, &link));
  constexpr uint32_t kDeclared = 8u << 20;
  LargestAllocation::Reset();
  server.Send(link, DeclaredRecord(kDeclared));
  for (uint32_t sent = 1024; sent < kDeclared; sent += 64 * 1024) {
    server.Send(link, std::string(std::min<uint32_t>(64 * 1024, kDeclared - sent), 'x'));  // trickled
  }
  server.Send(link, StreamRecord(0, 1, std::string(160, 'a')));
  EXPECT_TRUE(AwaitEndpoint([](CClientEnd& endpoint) { return endpoint.PeerPacketCount() == 1; }));
  EXPECT_LT(LargestAllocation::Get(), kDeclared);
  EXPECT_FALSE(server.Ended(link));
}

// An audio record cannot be that long: the connection is at fault and ends,
// with a line saying why, and what it declared is never allocated.
TEST_F(EndToEndTest, AHugeRecordOnAnAudioLinkEndsItWithoutItsLength) {
  Signal traced;
  bool sawLine = false;
  const ScopedDebugSink sink([&](const std::string& line) {
    if (line.find("record longer than 65536 bytes; link closed") != std::string::npos)
      traced.Update([&] { sawLine = true; });
  });
  LinkTestServer server;
  Open(server.Port());
  ASSERT_EQ(0, client->CreateLink(0, "00000000-00000003", 7));
  size_t link = 0;
  ASSERT_NO_FATAL_FAILURE(OnlyConnection(server, &link));
  LargestAllocation::Reset();
  server.Send(link, DeclaredRecord(kLongestRecord));
  EXPECT_TRUE(server.Wait([&] { return server.Ended(link); }));
  EXPECT_TRUE(traced.Wait([&] { return sawLine; }));
  EXPECT_LT(LargestAllocation::Get(), size_t{kLongestRecord});
  EXPECT_TRUE(AwaitEndpoint([](CClientEnd& endpoint) { return endpoint.PeerPacketCount() == 0; }));
}

// An audio link lost is made again on its slot, like a video link.
TEST_F(EndToEndTest, ALostAudioLinkIsReportedOnceAndMadeAgainOnItsSlot) {
  LinkTestServer server;
  Open(server.Port());
  ASSERT_EQ(0, client->CreateLink(0, "00000000-00000003", 7));
  size_t link = 0;
  ASSERT_NO_FATAL_FAILURE(OnlyConnection(server, &link));
  server.Reset(link);
  ASSERT_TRUE(AwaitErrors(1));
  ASSERT_TRUE(server.Wait([&] { return !server.OpenConnections(link + 1).empty(); }));
  const size_t again = server.OpenConnections(link + 1)[0];
  EXPECT_EQ(ExpectedLinkRequest(Values(0, 0, 3, 7)), server.Request(again));
  std::string records;
  for (uint16_t i = 0; i < 3; ++i) records += StreamRecord(0, i, std::string(160, static_cast<char>(i)));
  server.Send(again, records);
  EXPECT_TRUE(AwaitEndpoint([](CClientEnd& endpoint) { return endpoint.PeerPacketCount() == 3; }));
  EXPECT_EQ((std::vector<int>{ERR_LINK_LOST}), callback.Codes());
}

struct FailureCase {
  const char* szName;
  bool bListening;
  LinkTestServer::Reply reply;
};

class EndToEndFailures : public EndToEndTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EndToEndFailures, ALinkThatFailsThreeTimesReports13) {
  LinkTestServer::Options options;
  options.reply = GetParam().reply;
  LinkTestServer server(options);
  // Deadlines short enough that a silent server costs little.
  LinkTimings timings = QuickTimings();
  timings.dwConnectMs = timings.dwReplyMs = 1000;
  Open(GetParam().bListening ? server.Port() : ClosedPort(), timings);
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_TRUE(AwaitErrors(1));
  ASSERT_TRUE(RunOn(Endpoint()->TaskThread(), [] {}));
  ASSERT_TRUE(RunOn(ErrorThread(), [] {}));
  EXPECT_EQ((std::vector<int>{ERR_LINK_RETRIES}), callback.Codes());
  if (GetParam().bListening) {
    EXPECT_EQ(3u, server.ConnectionCount());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEndFailures,
                         ::testing::Values(FailureCase{"Refused", false, LinkTestServer::Reply::kEcho},
                                           FailureCase{"Rejected", true, LinkTestServer::Reply::kReject},
                                           FailureCase{"ResetBeforeTheReply", true, LinkTestServer::Reply::kReset},
                                           // A link the host did not ask for is never made.
                                           FailureCase{"ReplyForMediaType7", true, LinkTestServer::Reply::kMediaType7},
                                           // Frozen servers: the reply's deadline ends each attempt.
                                           FailureCase{"NoReply", true, LinkTestServer::Reply::kSilent},
                                           FailureCase{"PartOfTheReply", true, LinkTestServer::Reply::kPartial},
                                           FailureCase{"ReplyAByteAt10PerSecond", true, LinkTestServer::Reply::kTrickle}),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.szName; });

TEST_F(EndToEndTest, AResetMidStreamIsReportedOnceAndTheConnectionIsMadeAgainWhileTheOtherCarriesOn) {
  ChangeDvr([&](dvrsim::DvrSetup& dvr) { dvr.Channel(1).bLoop = true; });
  LinkTestServer server;
  Open(server.Port());
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_TRUE(AwaitVideoConnections(2));
  const std::vector<size_t> carriers = LinkConnections(server, 2);
  ASSERT_EQ(2u, carriers.size());
  ASSERT_EQ(0, client->StartStreaming());
  // How the strategy spreads frames over idle connections is timing: at the
  // camera's pace one connection may carry nearly all of them.
  ASSERT_TRUE(server.Wait([&] { return server.PacketCount() >= 10; }));
  const size_t lost = carriers[0];
  const size_t made = server.ConnectionCount();
  server.Reset(lost);
  ASSERT_TRUE(AwaitErrors(1));
  const size_t before = server.PacketCount();
  ASSERT_TRUE(server.Wait([&] { return server.PacketCount() >= before + 10; }));
  // Made again with the same values.
  ASSERT_TRUE(server.Wait([&] { return !server.OpenConnections(made).empty(); }));
  EXPECT_EQ(server.Request(lost), server.Request(server.OpenConnections(made)[0]));
  EXPECT_TRUE(AwaitVideoConnections(2));
  EXPECT_EQ((std::vector<int>{ERR_LINK_LOST}), callback.Codes());
}

// The media server killed and started again on its port: one -17, the link
// made again with the same values, and the stream goes on there from a key
// frame with the sequence numbers after the last ones before; both streams
// decode.
TEST_F(EndToEndTest, AServerKilledAndRestartedOnItsPortGetsTheLinkBackFromAKeyFrame) {
  ChangeDvr([&](dvrsim::DvrSetup& dvr) { dvr.Channel(1).bLoop = true; });
  auto server = std::make_unique<LinkTestServer>();
  const uint16_t port = server->Port();
  Open(port);
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_TRUE(AwaitVideoConnections(1));
  size_t link = 0;
  ASSERT_NO_FATAL_FAILURE(OnlyConnection(*server, &link));
  ASSERT_EQ(0, client->StartStreaming());
  ASSERT_TRUE(server->Wait([&] { return server->Packets(link).size() >= 30; }));
  const std::vector<ReceivedPacket> before = server->Packets(link);
  server.reset();
  ASSERT_TRUE(AwaitErrors(1));
  LinkTestServer::Options options;
  options.wPort = port;
  LinkTestServer restarted(options);
  // An attempt that a loaded machine lets miss its deadline is made again:
  // the link's connection is the one that carries the stream.
  size_t carrier = 0;
  ASSERT_TRUE(restarted.Wait([&] {
    for (carrier = 0; carrier < restarted.ConnectionCount(); ++carrier)
      if (restarted.Packets(carrier).size() >= 60) return true;  // past a GOP
    return false;
  }));
  EXPECT_EQ(ExpectedLinkRequest(Values(1, kSelfHigh, kSelfLow, 1)), restarted.Request(carrier));
  const std::vector<ReceivedPacket> after = restarted.Packets(carrier);
  EXPECT_EQ(0, after[0].byBitType);  // a key frame first
  EXPECT_EQ(0, after[0].bySubSeqInGop);
  EXPECT_GT(static_cast<int16_t>(after[0].wSequence - before.back().wSequence), 0);
  EXPECT_GT(after[0].dwFrameSeq, before.back().dwFrameSeq);
  for (size_t i = 1; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(static_cast<uint16_t>(after[i - 1].wSequence + 1), after[i].wSequence);
  }
  EXPECT_FALSE(restarted.StreamBroken(carrier));
  EXPECT_EQ("", DecoderMessages(Elementary(after), "restarted"));
  std::vector<ReceivedPacket> both = before;
  both.insert(both.end(), after.begin(), after.end());
  EXPECT_EQ("", DecoderMessages(Elementary(both), "killed-and-restarted"));
  ASSERT_TRUE(RunOn(ErrorThread(), [] {}));
  EXPECT_EQ((std::vector<int>{ERR_LINK_LOST}), callback.Codes());
  ZemrixStats stats{};
  ASSERT_EQ(0, Endpoint()->CollectStats(&stats));
  ASSERT_EQ(1u, stats.dwLinkCount);
  EXPECT_EQ(uint32_t{ZEMRIX_LINK_UP}, stats.linkHealth[0].dwState);
  EXPECT_EQ(1u, stats.linkHealth[0].dwRelinks);
  EXPECT_EQ(uint32_t{ZEMRIX_CAMERA_PLAYING}, stats.dwCameraState);  // the camera saw nothing of it
  EXPECT_EQ(0u, stats.dwCameraRecoveries);
}

// Over a link that reads slower than the camera sends, the strategy thins
// the stream: key frames still come, no frame comes whose reference frames
// were dropped, and the frames' age stays bounded.
TEST_F(EndToEndTest, ASlowReaderGetsAThinnedStreamThatKeepsUp) {
  const uint32_t kFrames = 200;  // 8 s of the camera
  ChangeDvr([&](dvrsim::DvrSetup& dvr) { dvr.Channel(1).dwMaxFrames = kFrames; });
  const std::vector<ClipFrame> frames = TestClipFrames();
  uint64_t streamBytes = 0;
  for (uint32_t i = 0; i < kFrames; ++i) streamBytes += frames[i].dwSize;
  LinkTestServer::Options options;
  options.nReceiveBufferBytes = 16 * 1024;
  options.dwReadBytesPerSecond = static_cast<uint32_t>(streamBytes * 25 / kFrames / 3);  // a third of the rate
  LinkTestServer server(options);
  Open(server.Port());
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_TRUE(AwaitVideoConnections(1));
  size_t link = 0;
  ASSERT_NO_FATAL_FAILURE(OnlyConnection(server, &link));
  ASSERT_EQ(0, client->StartStreaming());
  // The camera's eight seconds and a few for the link to drain: what has
  // not arrived by then came too late to count.
  const auto end = Clock::now() + std::chrono::seconds(12);
  server.CollectUntil(end, [&] {
    const std::vector<ReceivedPacket> packets = server.Packets(link);
    return !packets.empty() && packets.back().dwFrameSeq == kFrames - 1;
  });
  const std::vector<ReceivedPacket> packets = server.Packets(link);
  ASSERT_FALSE(packets.empty());
  // A stub stands for an independent frame the strategy gave up: one byte, no picture.
  auto isStub = [](const ReceivedPacket& packet) {
    return packet.byBitType == 2 && packet.payload == std::string(1, '\x30');
  };
  std::map<uint32_t, bool> arrived;  // whole frames that arrived, by number
  size_t keyFrames = 0;
  size_t stubs = 0;
  double worstAgeMs[2] = {0, 0};  // first and second half of the run
  const ReceivedPacket& first = packets.front();
  for (const ReceivedPacket& packet : packets) {
    SCOPED_TRACE(packet.dwFrameSeq);
    // Later frames come from the play the camera opens again once the DVR
    // has gone quiet after its 200.
    if (packet.dwFrameSeq >= kFrames) break;
    if (isStub(packet)) {
      ++stubs;
      continue;
    }
    arrived[packet.dwFrameSeq] = true;
    if (packet.byBitType == 0) ++keyFrames;
    // Every reference frame of its GOP before it arrived too.
    const uint32_t gop = packet.dwFrameSeq - packet.bySubSeqInGop;
    for (uint32_t f = gop; f < packet.dwFrameSeq; ++f) {
      const bool reference = frames[f].bKey || frames[f].cPictType != 'B';
      if (reference) {
        EXPECT_TRUE(arrived.count(f)) << "reference frame " << f << " missing";
      }
    }
    // Age: time since the first arrival minus camera time since the first frame.
    const double sinceFirst = std::chrono::duration<double, std::milli>(packet.arrival - first.arrival).count();
    const double cameraTime = 1000.0 * (packet.dwFrameSeq - first.dwFrameSeq) / 25;
    double& worst = worstAgeMs[packet.dwFrameSeq < kFrames / 2 ? 0 : 1];
    worst = std::max(worst, sinceFirst - cameraTime);
  }
  size_t gops = 0;
  for (uint32_t i = 0; i < kFrames; ++i) gops += frames[i].bKey ? 1 : 0;
  EXPECT_EQ(gops, keyFrames);
  // Unthinned, the lag grows with the run: the second half's would be
  // seconds beyond the first half's. (Where the kernel's unsent bytes can
  // only be bounded through the send buffer, the lag starts higher.)
  EXPECT_LT(worstAgeMs[1], 8000);
  EXPECT_LT(worstAgeMs[1], worstAgeMs[0] + 1500);
  EXPECT_LT(arrived.size(), kFrames);  // thinned
  std::printf("slow reader: %zu of %u frames whole, %zu stubs, %zu key frames, worst age %.0f / %.0f ms\n",
              arrived.size(), kFrames, stubs, keyFrames, worstAgeMs[0], worstAgeMs[1]);
}

// An idle video link gets a keep-alive every period, with the link's source.
TEST_F(EndToEndTest, AnIdleLinkGetsAKeepAliveEveryPeriod) {
  LinkTestServer server;
  LinkTimings timings = QuickTimings();
  timings.dwKeepAliveMs = 100;
  Open(server.Port(), timings);
  ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
  ASSERT_TRUE(AwaitVideoConnections(1));
  size_t link = 0;
  ASSERT_NO_FATAL_FAILURE(OnlyConnection(server, &link));
  const uint64_t self = (uint64_t{kSelfHigh} << 32) | kSelfLow;
  EXPECT_TRUE(server.Wait([&] { return server.ControlPackets(link, self) >= 3; }));
  EXPECT_TRUE(server.Packets(link).empty());  // no camera frames: not streaming
  EXPECT_FALSE(server.StreamBroken(link));
}

// Many facades through the whole lifecycle, one after the other; the
// sanitizer's leak check at exit shows anything left behind.
TEST_F(EndToEndTest, ManyFacadesOpenedAndReleasedLeaveNothing) {
  ChangeDvr([&](dvrsim::DvrSetup& dvr) { dvr.Channel(1).bLoop = true; });
  LinkTestServer server;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Open(server.Port());
    ASSERT_EQ(0, client->StartStreaming());
    ASSERT_EQ(0, client->CreateLink(1, kSelf, 1));
    ASSERT_EQ(0, client->CreateLink(0, "00000000-00000001", 1));
    EXPECT_EQ(ERR_ALREADY_OPENED, client->OpenCamera("hkdvr", kDvrAddress, kDvrPort, "admin", "12345", 1));
    if (round % 2 == 0) {
      ASSERT_TRUE(server.Wait([&] { return server.PacketCount() > 0; }));
    }
    client->StopStreaming();
    ReleaseZemrix(client);
    client = nullptr;
  }
  EXPECT_TRUE(callback.Codes().empty());
}

}  // namespace
