#include "client/CClientEnd.h"
#include "client/CZemrixFacade.h"

#include <gtest/gtest.h>

#include "CamFakes.h"
#include "ClientFakes.h"
#include "FakeNetPeer.h"
#include "FakeTimerClock.h"
#include "camera/CCam.h"
#include "camera/CCamMgr.h"
#include "client/CSessionHolder.h"
#include "client/LinkMessage.h"
#include "frame/CAsyncThreadPool.h"
#include "platform/DebugOutput.h"

namespace {

// A device whose channels the test can reach: each CreateChannel makes a
// FakeChannel that the device keeps until it is destroyed.
class ChannelDev final : public IDev {
 public:
  explicit ChannelDev(FakeChannel** last) : m_ppLast(last) {}
  int CreateChannel(IDataSink* sink, int, ICamChannel** channelOut) override {
    FakeChannel* channel = new FakeChannel;
    channel->SetSink(sink);
    channel->AddRef();  // the device's
    m_channels.push_back(channel);
    *m_ppLast = channel;
    *channelOut = channel;
    return 0;
  }
  int Login(const char*, const char*) override { return 0; }
  int Logout() override { return 0; }
  DevKey GetAddress() override { return DevKey{}; }
  void Destroy() override {
    for (FakeChannel* channel : m_channels) channel->Release();
    delete this;
  }

 private:
  ~ChannelDev() = default;
  FakeChannel** const m_ppLast;
  std::vector<FakeChannel*> m_channels;
};

constexpr uint32_t kSelfLow = 0x34;
constexpr uint32_t kSelfHigh = 0x12;
constexpr uint8_t kVideo = 96;
constexpr uint8_t kAudio = 0;
constexpr uint8_t kControl = 16;

// An endpoint on a thread of its own, with fake devices behind its camera
// manager, scripted connectors and recording video strategies; its owner is
// a real facade whose errors reach `callback`.
class ClientEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitZemrixSystem()); }

  void SetUp() override {
    FakeStrategy::Forget();
    ASSERT_TRUE(pool.Init(1));
    manager.RegisterDeviceType("hkdvr", [this](const char*, int) -> IDev* { return new ChannelDev(&lastChannel); });
    manager.SetReady();
    owner = CreateZemrix(&callback);
    endpoint = MakeRef<CClientEnd>(owner, ErrorSink(), Deps());
  }
  void TearDown() override {
    if (endpoint) {
      endpoint->Teardown();
      Drain();
      endpoint.Reset();
    }
    ReleaseZemrix(owner);
    FakeStrategy::Forget();
    for (int i = 0; i < 16; ++i) manager.GetTimerThread()->RunOnce();  // lets the cameras stop
  }

  // The facade CreateZemrix made, where the endpoint reports.
  IErrorSink* ErrorSink() { return static_cast<CZemrixFacade*>(owner); }

  ClientEndDeps Deps() {
    ClientEndDeps deps;
    deps.pCamMgr = &manager;
    deps.pPool = &pool;
    deps.pConnectors = &connectors;
    deps.pfnVideoStrategies = &FakeStrategy::Create;
    deps.timings.dwTickMs = 3600 * 1000;  // no tick of its own: the tests tick
    deps.tick = [this] { return nowMs.load(); };
    return deps;
  }
  // Time passes on the endpoint's clock, then its tick runs.
  void TickAfter(uint32_t ms) {
    nowMs += ms;
    ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { endpoint->Tick(); }));
    Drain();  // what the tick queued
  }
  // Attempt `index` comes up with the values it asked for.
  void LinkUp(size_t index, FakeNetPeer* peer) {
    connectors.SetReply(index, connectors.Get(index).link, peer);
    connectors.Report(index, true);
    Drain();
  }
  ZemrixStats Stats() {
    ZemrixStats stats{};
    EXPECT_EQ(0, endpoint->CollectStats(&stats));
    return stats;
  }
  void Drain() { ASSERT_TRUE(RunOn(endpoint->TaskThread())); }
  std::vector<int> Errors() {
    Drain();
    EXPECT_TRUE(DrainErrors());
    return callback.Codes();
  }
  void Register(const char* room = "42@conference") {
    ASSERT_EQ(0, endpoint->Register(room, kSelfLow, kSelfHigh, "10.0.0.1", 0x12345));
  }
  // A video link to the endpoint's own stream: its strategy gets the camera.
  RefPtr<FakeStrategy> OwnVideoLink(uint32_t linkNumber = 1) {
    EXPECT_EQ(0, endpoint->CreateLink(1, kSelfLow, kSelfHigh, linkNumber));
    Drain();
    const auto created = FakeStrategy::Created();
    return created.empty() ? nullptr : created.back();
  }
  int Offer(uint8_t payloadType, uint8_t frameType = 0, uint16_t packetSeq = 0) {
    RefPtr<CPacket> packet = MakePacket(payloadType, frameType, packetSeq);
    return endpoint->OnPacket(packet.Get());
  }
  // The camera's channel, which the device keeps.
  FakeChannel* OpenCamera() {
    EXPECT_EQ(0, endpoint->OpenCamera("hkdvr", "10.1.2.3", 8000, "admin", "pw", 1));
    return lastChannel;
  }
  static void Deliver(FakeChannel* channel, uint32_t frameType) {
    channel->Deliver(frameType, 0, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  }

  CAsyncThreadPool pool;
  std::atomic<uint32_t> nowMs{0xFFFFF000u};  // the endpoint's clock; wraps during the tests
  FakeTimerClock clock;
  CCamMgr manager{&clock};
  FakeChannel* lastChannel = nullptr;
  ScriptedConnectors connectors;
  RecordingCallback callback;
  CZemrix* owner = nullptr;
  RefPtr<CClientEnd> endpoint;
};

// ---- registration

struct RoomCase {
  const char* szText;
  int32_t nRoom;
};

class RoomNumbers : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomNumbers, TheNumberBeforeTheFirstAtSign) {
  EXPECT_EQ(GetParam().nRoom, CClientEnd::RoomNumber(GetParam().szText));
}

INSTANTIATE_TEST_SUITE_P(Table, RoomNumbers,
                         ::testing::Values(RoomCase{"42@conference", 42}, RoomCase{"42", 0}, RoomCase{"", 0},
                                           RoomCase{nullptr, 0}, RoomCase{"@42", 0}, RoomCase{" 7@a@b", 7},
                                           RoomCase{"-3@x", -3}, RoomCase{"12ab@x", 12}, RoomCase{"ab@x", 0},
                                           RoomCase{"4294967295@x", -1}, RoomCase{"99999999999999999999@x", -1}));

TEST_F(ClientEndTest, RegisterKeepsTheRoomAndTheIdentityForEveryLinkAndASecondOneChangesNothing) {
  Register("42@conference");
  ASSERT_EQ(0, endpoint->Register("7@other", 1, 2, "10.9.9.9", 1));
  ASSERT_EQ(0, endpoint->CreateLink(1, 5, 0, 3));
  Drain();
  ASSERT_EQ(1u, connectors.Count());
  const ScriptedConnectors::Attempt attempt = connectors.Get(0);
  EXPECT_EQ(42, attempt.link.nRoomNumber);
  EXPECT_EQ(kSelfLow, attempt.link.dwSelfLow);
  EXPECT_EQ(kSelfHigh, attempt.link.dwSelfHigh);
  EXPECT_EQ(5u, attempt.link.dwSrcLow);
  EXPECT_EQ(0u, attempt.link.dwSrcHigh);
  EXPECT_EQ(1, attempt.link.nMediaType);
  EXPECT_EQ(3u, attempt.link.dwLinkNumber);
  EXPECT_STREQ("10.0.0.1", attempt.server.szHost);
  EXPECT_EQ(0x2345, attempt.server.wPort);  // the low 16 bits
  EXPECT_STREQ("", attempt.local.szHost);
  EXPECT_EQ(0, attempt.local.wPort);
  EXPECT_TRUE(attempt.bStarted);
}

TEST_F(ClientEndTest, ALongServerAddressIsCutToThirtyOneCharacters) {
  const std::string longHost(40, 'h');
  ASSERT_EQ(0, endpoint->Register("1@r", 1, 0, longHost.c_str(), 80));
  endpoint->CreateLink(1, 1, 0, 1);
  Drain();
  EXPECT_EQ(std::string(31, 'h'), connectors.Get(0).server.szHost);
}

TEST_F(ClientEndTest, ErrorsReachTheHostOnlyOnceRegistered) {
  endpoint->OnStreamError(0, -10);
  EXPECT_TRUE(Errors().empty());
  Register();
  endpoint->OnStreamError(0, -10);
  EXPECT_EQ((std::vector<int>{-10}), Errors());
}

// ---- camera packets

TEST_F(ClientEndTest, PacketsAreRefusedUntilTheFirstPacketOfAKeyFrame) {
  EXPECT_EQ(3, Offer(kVideo, 3));     // not a key frame: its frame type
  EXPECT_EQ(2, Offer(kVideo, 0, 2));  // a key frame's third packet: its position
  EXPECT_EQ(0, Offer(kVideo, 0, 0));
  EXPECT_EQ(0, Offer(kVideo, 3));
  EXPECT_EQ(0, Offer(kVideo, 0, 2));
}

TEST_F(ClientEndTest, VideoAndOtherPacketsCountSeparatelyFrom1001) {
  Register();
  RefPtr<FakeStrategy> strategy = OwnVideoLink();
  ASSERT_TRUE(strategy);
  std::vector<RefPtr<CPacket>> others;
  for (uint8_t type : std::vector<uint8_t>{kVideo, kAudio, kVideo, kControl, kVideo, 127}) {
    RefPtr<CPacket> packet = MakePacket(type);
    ASSERT_EQ(0, endpoint->OnPacket(packet.Get()));
    if (type != kVideo) others.push_back(packet);
  }
  Drain();
  EXPECT_EQ((std::vector<uint16_t>{1001, 1002, 1003}), strategy->PushedSequenceNumbers());
  for (size_t i = 0; i < others.size(); ++i) EXPECT_EQ(1001 + i, others[i]->GetSequenceNumber());
  // Stamped with the endpoint's own identifier.
  EXPECT_EQ((uint64_t{kSelfHigh} << 32) | kSelfLow, strategy->pushed[0]->GetSourceId());
}

TEST_F(ClientEndTest, SequenceNumbersWrapFrom65535ToZero) {
  Register();
  RefPtr<FakeStrategy> strategy = OwnVideoLink();
  for (uint32_t n = 1001; n <= 65536 + 1; ++n) ASSERT_EQ(0, Offer(kVideo));
  Drain();
  const std::vector<uint16_t> numbers = strategy->PushedSequenceNumbers();
  ASSERT_EQ(65536u + 1 - 1001 + 1, numbers.size());
  EXPECT_EQ(65535, numbers[numbers.size() - 3]);
  EXPECT_EQ(0, numbers[numbers.size() - 2]);
  EXPECT_EQ(1, numbers.back());
}

TEST_F(ClientEndTest, AStreamingCameraFeedsTheStrategyAndEveryStartGatesAgainWithoutRestartingTheCount) {
  FakeChannel* channel = OpenCamera();
  ASSERT_NE(nullptr, channel);
  Register();
  RefPtr<FakeStrategy> strategy = OwnVideoLink();
  ASSERT_EQ(0, endpoint->StartStreaming());
  Drain();
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { EXPECT_EQ(2, endpoint->CameraState()); }));
  Deliver(channel, 3);  // before the first key frame: refused
  Deliver(channel, 0);
  Deliver(channel, 3);
  endpoint->StopStreaming();
  Drain();
  Deliver(channel, 3);  // no longer subscribed: never arrives
  endpoint->StartStreaming();
  Drain();
  Deliver(channel, 3);  // after a restart of streaming: refused until a key frame
  Deliver(channel, 0);
  Deliver(channel, 3);
  Drain();
  EXPECT_EQ((std::vector<uint16_t>{1001, 1002, 1003, 1004}), strategy->PushedSequenceNumbers());
  EXPECT_EQ(0, strategy->pushed[0]->GetFrameType());
  EXPECT_EQ(0, strategy->pushed[2]->GetFrameType());
}

// The camera keeps a subscriber whose channel does not start, reports the
// failure once and starts the channel by itself later.
TEST_F(ClientEndTest, AFailedChannelStartIsReportedOnceAndTheSubscriptionStays) {
  FakeChannel* channel = OpenCamera();
  Register();
  channel->m_nStartResult = -14;
  ASSERT_EQ(0, endpoint->StartStreaming());
  Drain();
  EXPECT_EQ((std::vector<int>{-14}), Errors());
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { EXPECT_EQ(2, endpoint->CameraState()); }));
  endpoint->StopStreaming();
  Drain();
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { EXPECT_EQ(0, endpoint->CameraState()); }));
}

TEST_F(ClientEndTest, CameraControlAndErrorsPassThrough) {
  FakeChannel* channel = OpenCamera();
  Register();
  EXPECT_EQ(7, endpoint->ControlCamera(7, 0));  // the fake channel answers with the command
  EXPECT_EQ(ERR_ALREADY_OPENED, endpoint->OpenCamera("hkdvr", "10.1.2.3", 8000, "admin", "pw", 1));
  endpoint->StartStreaming();
  Drain();
  channel->Fail(-10);
  EXPECT_EQ((std::vector<int>{-10}), Errors());
}

TEST_F(ClientEndTest, StartStopAndRestartWithoutACameraDoNothing) {
  Register();
  EXPECT_EQ(0, endpoint->StartStreaming());
  endpoint->StopStreaming();
  endpoint->RestartCamera();
  EXPECT_EQ(ERR_NO_CAMERA, endpoint->ControlCamera(1, 0));
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { EXPECT_EQ(0, endpoint->CameraState()); }));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ClientEndTest, TeardownUnsubscribesEvenWhenNeverRegistered) {
  FakeChannel* channel = OpenCamera();
  ASSERT_EQ(0, endpoint->StartStreaming());
  Drain();
  RefPtr<FakeChannel> held(channel);
  CCam* camera = nullptr;  // another opener keeps the camera going
  ASSERT_EQ(0, manager.OpenCamera("hkdvr", "10.1.2.3", 8000, "admin", "pw", 1, &camera));
  endpoint->Teardown();
  Drain();
  endpoint.Reset();
  Deliver(channel, 0);  // must reach no endpoint: it is gone
  camera->Release();
}

// ---- links

TEST_F(ClientEndTest, HandleCreateLinkWritesItsTraceLineAndWithoutRegistrationMakesNoConnector) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  zemrix::DebugSink previous = zemrix::SetDebugSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line);
  });
  ASSERT_EQ(0, endpoint->CreateLink(1, 5, 0, 1));
  Drain();
  zemrix::SetDebugSink(previous);
  EXPECT_EQ((std::vector<std::string>{"CClientEnd::HandleCreateLink()\n"}), lines);
  EXPECT_EQ(0u, connectors.Count());
  EXPECT_TRUE(FakeStrategy::Created().empty());
}

TEST_F(ClientEndTest, AConnectorThatDoesNotStartIsClosedAndReportedWith12) {
  Register();
  connectors.bStartResult = false;
  endpoint->CreateLink(0, 3, 0, 1);
  EXPECT_EQ((std::vector<int>{ERR_LINK_START}), Errors());
  ASSERT_EQ(1u, connectors.Count());
  EXPECT_EQ(1, connectors.Get(0).nCloses);
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { EXPECT_EQ(0u, endpoint->ConnectorCount()); }));
  // The endpoint gave its reference back: only the test's is left.
  CHTTPConnector* connector = connectors.Get(0).connector.Get();
  EXPECT_EQ(2, connector->AddRef());
  connector->Release();
}

TEST_F(ClientEndTest, AConnectorThatCannotBeMadeIsReportedWith6) {
  Register();
  connectors.bFailCreate = true;
  endpoint->CreateLink(1, 3, 0, 1);
  EXPECT_EQ((std::vector<int>{ERR_NO_MEMORY}), Errors());
}

TEST_F(ClientEndTest, ThreeFailedAttemptsThenOne13AndNoMoreRetries) {
  Register();
  endpoint->CreateLink(1, 3, 0, 1);
  Drain();
  for (size_t attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(attempt + 1, connectors.Count());
    connectors.Report(attempt, false);
    Drain();
  }
  EXPECT_EQ(3u, connectors.Count());  // the first attempt and two retries
  EXPECT_EQ((std::vector<int>{ERR_LINK_RETRIES}), Errors());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(1, connectors.Get(i).nCloses);
    EXPECT_EQ(3u, connectors.Get(i).link.dwSrcLow);  // the same link each time
  }
  // Past the limit every failure reports at once, without a retry.
  endpoint->CreateLink(1, 4, 0, 1);
  Drain();
  connectors.Report(3, false);
  EXPECT_EQ((std::vector<int>{ERR_LINK_RETRIES, ERR_LINK_RETRIES}), Errors());
  EXPECT_EQ(4u, connectors.Count());
}

TEST_F(ClientEndTest, ASuccessfulLinkResetsTheFailureCountOfEveryLink) {
  Register();
  FakeNetPeer peer;
  endpoint->CreateLink(1, 3, 0, 1);
  Drain();
  connectors.Report(0, false);  // failure 1, retried as attempt 1
  Drain();
  endpoint->CreateLink(1, 2, 0, 1);  // another link: attempt 2
  Drain();
  connectors.SetReply(2, connectors.Get(2).link, &peer);
  connectors.Report(2, true);
  Drain();
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { EXPECT_EQ(0, endpoint->LinkFailureCount()); }));
  connectors.Report(1, false);  // failure 1 again: retried as attempt 3
  Drain();
  connectors.Report(3, false);  // failure 2: retried as attempt 4
  Drain();
  EXPECT_EQ(5u, connectors.Count());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ClientEndTest, ARetryThatDoesNotStartIsReportedWith12) {
  Register();
  endpoint->CreateLink(1, 3, 0, 1);
  Drain();
  connectors.bStartResult = false;
  connectors.Report(0, false);
  EXPECT_EQ((std::vector<int>{ERR_LINK_START}), Errors());
  EXPECT_EQ(2u, connectors.Count());
  EXPECT_EQ(1, connectors.Get(1).nCloses);
}

TEST_F(ClientEndTest, AnEstablishedVideoLinkGoesToItsStrategy) {
  Register();
  FakeNetPeer peer;
  RefPtr<FakeStrategy> strategy = OwnVideoLink(5);
  connectors.SetReply(0, connectors.Get(0).link, &peer);
  connectors.Report(0, true);
  Drain();
  EXPECT_EQ((std::vector<Larkspan::INetPeer*>{&peer}), strategy->peers);
  EXPECT_FALSE(peer.IsClosed());
  EXPECT_TRUE(connectors.DeletedPeers().empty());
  EXPECT_EQ(1, connectors.Get(0).nCloses);  // the connector is done with
  connectors.Report(0, true);  // a second report about it is ignored
  Drain();
  EXPECT_EQ(1u, strategy->peers.size());
}

struct RefusedLinkCase {
  int32_t nReplyMediaType;
  uint32_t dwReplyLinkNumber;
};

class ClientEndRefusedLinks : public ClientEndTest, public ::testing::WithParamInterface<RefusedLinkCase> {};

TEST_P(ClientEndRefusedLinks, AConnectionNoSessionTakesIsClosedAndDeleted) {
  Register();
  FakeNetPeer peer;
  OwnVideoLink(5);
  LinkRecord reply = connectors.Get(0).link;
  reply.nMediaType = GetParam().nReplyMediaType;
  reply.dwLinkNumber = GetParam().dwReplyLinkNumber;
  connectors.SetReply(0, reply, &peer);
  connectors.Report(0, true);
  Drain();
  EXPECT_TRUE(peer.IsClosed());
  EXPECT_EQ((std::vector<Larkspan::INetPeer*>{&peer}), connectors.DeletedPeers());
  EXPECT_TRUE(FakeStrategy::Created()[0]->peers.empty());
  EXPECT_TRUE(Errors().empty());
  // A failed attempt: retried, and the third in a row is reported.
  ASSERT_EQ(2u, connectors.Count());
  EXPECT_TRUE(SameLink(connectors.Get(0).link, connectors.Get(1).link));
  for (size_t attempt = 1; attempt < 3; ++attempt) {
    FakeNetPeer another;
    connectors.SetReply(attempt, reply, &another);
    connectors.Report(attempt, true);
    Drain();
  }
  EXPECT_EQ(3u, connectors.Count());
  EXPECT_EQ((std::vector<int>{ERR_LINK_RETRIES}), Errors());
}

INSTANTIATE_TEST_SUITE_P(Table, ClientEndRefusedLinks,
                         ::testing::Values(RefusedLinkCase{3, 5},    // a reply's media type 7 reads as 3
                                           RefusedLinkCase{2, 5},    // no session for 2 either
                                           RefusedLinkCase{1, 4},    // a link number not served
                                           RefusedLinkCase{0, 5}));  // audio: no slot reserved for it

TEST_F(ClientEndTest, AConnectorResultAfterTeardownIsIgnored) {
  Register();
  endpoint->CreateLink(1, 3, 0, 1);
  Drain();
  endpoint->Teardown();
  Drain();
  EXPECT_EQ(1, connectors.Get(0).nCloses);
  connectors.Report(0, false);
  connectors.Report(0, true);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(1u, connectors.Count());  // no retry
  CHTTPConnector* connector = connectors.Get(0).connector.Get();
  EXPECT_EQ(2, connector->AddRef());  // the endpoint and its tasks hold none
  connector->Release();
}

// A link that was up and lost its connection: one -17, a new strategy for
// the same link at once, and attempts with the same values after waits of
// 0.5 s doubling, a quarter either way, however many fail; none reports.
TEST_F(ClientEndTest, ALostLinkIsReportedOnceAndMadeAgainAfterGrowingWaits) {
  Register();
  FakeNetPeer peer;
  RefPtr<FakeStrategy> strategy = OwnVideoLink(5);
  LinkUp(0, &peer);
  strategy->CloseOneLink();  // reported on a "peer-network" thread: the test's
  Drain();
  EXPECT_TRUE(strategy->IsStopped());
  EXPECT_EQ((std::vector<int>{ERR_LINK_LOST}), Errors());
  ASSERT_EQ(2u, FakeStrategy::Created().size());  // buffers while the link is made again
  EXPECT_EQ(5u, FakeStrategy::Created()[1]->key.dwLinkNumber);
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] {
    EXPECT_EQ(5, endpoint->Holder()->VideoSession()->ServedLinkNumber(kSelfLow, kSelfHigh));
  }));
  const uint32_t waits[] = {500, 1000, 2000, 4000, 8000, 8000};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const uint32_t shortest = waits[i] * 3 / 4;
    TickAfter(shortest - 1);
    ASSERT_EQ(1 + i, connectors.Count());  // not before its wait
    TickAfter(waits[i] * 5 / 4 - shortest + 1);
    ASSERT_EQ(2 + i, connectors.Count());
    EXPECT_TRUE(SameLink(connectors.Get(0).link, connectors.Get(1 + i).link));
    connectors.Report(1 + i, false);
    Drain();
  }
  EXPECT_EQ((std::vector<int>{ERR_LINK_LOST}), Errors());
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { EXPECT_EQ(0, endpoint->LinkFailureCount()); }));
}

// Back up, the link is healthy again and a later loss is a loss of its own,
// again from the first wait.
TEST_F(ClientEndTest, ALinkMadeAgainIsUpAndCountedAndItsNextLossIsReportedAgain) {
  Register();
  FakeNetPeer first;
  FakeNetPeer second;
  OwnVideoLink(5);
  LinkUp(0, &first);
  ZemrixStats stats = Stats();
  ASSERT_EQ(1u, stats.dwLinkCount);
  EXPECT_EQ(uint32_t{ZEMRIX_LINK_UP}, stats.linkHealth[0].dwState);
  FakeStrategy::Created()[0]->CloseOneLink();
  Drain();
  stats = Stats();
  ASSERT_EQ(1u, stats.dwLinkCount);  // still listed, with no connection
  EXPECT_EQ(5u, stats.links[0].dwLinkNumber);
  EXPECT_EQ(0u, stats.links[0].dwConnections);
  EXPECT_EQ(uint32_t{ZEMRIX_LINK_RELINKING}, stats.linkHealth[0].dwState);
  EXPECT_GE(stats.linkHealth[0].dwRetryMs, 375u);
  EXPECT_LE(stats.linkHealth[0].dwRetryMs, 625u);
  TickAfter(625);
  ASSERT_EQ(2u, connectors.Count());
  EXPECT_EQ(0u, Stats().linkHealth[0].dwRetryMs);  // at work, no wait armed
  LinkUp(1, &second);
  ASSERT_EQ(1u, FakeStrategy::Created()[1]->peers.size());
  stats = Stats();
  EXPECT_EQ(uint32_t{ZEMRIX_LINK_UP}, stats.linkHealth[0].dwState);
  EXPECT_EQ(1u, stats.linkHealth[0].dwRelinks);
  FakeStrategy::Created()[1]->CloseOneLink();
  Drain();
  EXPECT_EQ((std::vector<int>{ERR_LINK_LOST, ERR_LINK_LOST}), Errors());
  TickAfter(625);
  EXPECT_EQ(3u, connectors.Count());
}

// Two connections of one link lost together are one loss to the host; each
// is made again.
TEST_F(ClientEndTest, ConnectionsOfOneLinkLostTogetherAreReportedOnce) {
  Register();
  FakeNetPeer first;
  FakeNetPeer second;
  RefPtr<FakeStrategy> strategy = OwnVideoLink(5);
  endpoint->CreateLink(1, kSelfLow, kSelfHigh, 5);
  Drain();
  LinkUp(0, &first);
  LinkUp(1, &second);
  strategy->CloseOneLink();
  strategy->CloseOneLink();
  Drain();
  EXPECT_EQ((std::vector<int>{ERR_LINK_LOST}), Errors());
  TickAfter(625);
  EXPECT_EQ(4u, connectors.Count());
}

// Links the host stopped asking for (a newer link number for the source)
// and links lost after the teardown are not made again.
TEST_F(ClientEndTest, OnlyLinksTheHostKeepsAreMadeAgain) {
  Register();
  FakeNetPeer peer;
  RefPtr<FakeStrategy> older = OwnVideoLink(5);
  LinkUp(0, &peer);
  RefPtr<FakeStrategy> newer = OwnVideoLink(6);  // the session stops the older strategy
  ASSERT_EQ(2u, connectors.Count());
  older->CloseOneLink();  // a stopped strategy reports nothing
  connectors.Report(1, false);  // the newer link's first attempt fails: retried at once
  Drain();
  TickAfter(10000);
  EXPECT_EQ(3u, connectors.Count());
  EXPECT_EQ(6u, connectors.Get(2).link.dwLinkNumber);
  EXPECT_TRUE(Errors().empty());
}

// A connector that misses its deadline fails like any other attempt: retried
// at once, and the third in a row reports -13.
TEST_F(ClientEndTest, AttemptsThatMissTheirDeadlineAreFailedAttempts) {
  Register();
  endpoint->CreateLink(1, 3, 0, 1);
  Drain();
  for (size_t attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(attempt + 1, connectors.Count());
    TickAfter(1);
    ASSERT_EQ(attempt + 1, connectors.Count());  // not late: nothing happens
    connectors.MakeLate(attempt);
    TickAfter(1);
    EXPECT_EQ(1, connectors.Get(attempt).nCloses);
  }
  EXPECT_EQ(3u, connectors.Count());
  EXPECT_EQ((std::vector<int>{ERR_LINK_RETRIES}), Errors());
  ZemrixStats stats = Stats();
  ASSERT_EQ(1u, stats.dwLinkCount);
  EXPECT_EQ(uint32_t{ZEMRIX_LINK_FAILED}, stats.linkHealth[0].dwState);
}

// Every keep-alive period the strategies' keep-alive runs once.
TEST_F(ClientEndTest, TheTickRunsTheKeepAliveEveryPeriod) {
  Register();
  RefPtr<FakeStrategy> strategy = OwnVideoLink(5);
  TickAfter(4999);
  EXPECT_EQ(0, strategy->Timers());
  TickAfter(1);
  EXPECT_EQ(1, strategy->Timers());
  TickAfter(4999);
  EXPECT_EQ(1, strategy->Timers());
  TickAfter(1);
  EXPECT_EQ(2, strategy->Timers());
}

TEST_F(ClientEndTest, PacketsFromPeersAreDiscarded) {
  Register();
  RefPtr<FakeStrategy> strategy = OwnVideoLink(5);
  RefPtr<CPacket> video = MakePacket(kVideo);
  RefPtr<CPacket> audio = MakePacket(kAudio);
  strategy->Receive(video.Get());
  strategy->Receive(audio.Get());
  Drain();
  EXPECT_EQ(2, video->AddRef());  // the task gave its reference back
  video->Release();
  EXPECT_EQ(2, audio->AddRef());
  audio->Release();
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { EXPECT_EQ(2u, endpoint->PeerPacketCount()); }));
}

TEST_F(ClientEndTest, TeardownStopsTheSessionsAndClosesTheConnectorsAndLetsTheOwnerGo) {
  Register();
  RefPtr<FakeStrategy> strategy = OwnVideoLink(5);
  owner->AddRef();
  endpoint->Teardown();
  Drain();
  EXPECT_TRUE(strategy->IsStopped());
  EXPECT_EQ(1, connectors.Get(0).nCloses);
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] {
    EXPECT_FALSE(endpoint->IsRegistered());
    EXPECT_EQ(nullptr, endpoint->Holder());
    EXPECT_EQ(0u, endpoint->ConnectorCount());
  }));
  EXPECT_EQ(1, owner->Release());  // the creator's is left: the endpoint's is gone
  endpoint->OnStreamError(0, -10);
  EXPECT_TRUE(Errors().empty());
}

// ---- without a task thread

TEST_F(ClientEndTest, WithoutAThreadEveryQueuingOperationIsRefusedAndNothingLeaks) {
  CAsyncThreadPool empty;
  ClientEndDeps deps = Deps();
  deps.pPool = &empty;
  RefPtr<CClientEnd> lonely = MakeRef<CClientEnd>(owner, ErrorSink(), deps);
  EXPECT_EQ(nullptr, lonely->TaskThread());
  EXPECT_EQ(ERR_TASK_REFUSED, lonely->Register("1@a", 1, 2, "h", 1));
  EXPECT_EQ(ERR_TASK_REFUSED, lonely->StartStreaming());
  EXPECT_EQ(ERR_TASK_REFUSED, lonely->CreateLink(1, 1, 0, 1));
  RefPtr<CPacket> packet = MakePacket(kVideo);
  EXPECT_EQ(ERR_TASK_REFUSED, lonely->OnPacket(packet.Get()));
  EXPECT_EQ(2, packet->AddRef());
  packet->Release();
  const LinkKey key{1, 2, 3};
  lonely->OnLinkClosed(1, 0, 0, &key);
  lonely->OnVideoPacket(packet.Get());
  CHTTPConnector* connector = connectors.Create();
  lonely->OnConnectResult(connector, true);
  EXPECT_EQ(3, connector->AddRef());  // the creation's, the fake's and this one: the refused task kept none
  connector->Release();
  connector->Release();
  lonely->StopStreaming();
  lonely->RestartCamera();
  owner->AddRef();
  lonely->Teardown();  // runs at once: the owner is let go
  EXPECT_EQ(2, owner->Release());  // the creator's and the fixture's endpoint's
}

}  // namespace

// ---- statistics

TEST_F(ClientEndTest, StatisticsCountTheCameraFramesByTypeAndListTheLinks) {
  ZemrixStats stats{};
  ASSERT_EQ(0, endpoint->CollectStats(&stats));
  EXPECT_EQ(0u, stats.bCameraOpen);
  EXPECT_EQ(0u, stats.dwLinkCount);

  FakeChannel* channel = OpenCamera();
  ASSERT_NE(nullptr, channel);
  Register();
  RefPtr<FakeStrategy> strategy = OwnVideoLink(5);
  ASSERT_EQ(0, endpoint->StartStreaming());
  Drain();
  for (uint32_t frameType : {0u, 1u, 2u, 2u, 0u}) Deliver(channel, frameType);
  Drain();

  ASSERT_EQ(0, endpoint->CollectStats(&stats));
  EXPECT_EQ(1u, stats.bCameraOpen);
  EXPECT_EQ(1u, stats.bSubscribed);
  EXPECT_EQ(2u, stats.qwFrames[0]);
  EXPECT_EQ(1u, stats.qwFrames[1]);
  EXPECT_EQ(2u, stats.qwFrames[2]);
  EXPECT_EQ(16u, stats.qwFrameBytes[0]);  // eight bytes a frame
  ASSERT_EQ(1u, stats.dwLinkCount);
  EXPECT_EQ(1, stats.links[0].nMediaType);
  EXPECT_EQ(kSelfLow, stats.links[0].dwSourceLow);
  EXPECT_EQ(kSelfHigh, stats.links[0].dwSourceHigh);
  EXPECT_EQ(5u, stats.links[0].dwLinkNumber);

  endpoint->StopStreaming();
  Drain();
  ASSERT_EQ(0, endpoint->CollectStats(&stats));
  EXPECT_EQ(0u, stats.bSubscribed);
}

TEST_F(ClientEndTest, StatisticsAskedOnTheTaskThreadAreReadThereAtOnce) {
  Register();
  ZemrixStats stats{};
  int result = 1;
  ASSERT_TRUE(RunOn(endpoint->TaskThread(), [&] { result = endpoint->CollectStats(&stats); }));
  EXPECT_EQ(0, result);
}
