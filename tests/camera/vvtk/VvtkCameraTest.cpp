// VVTK cameras opened through the camera manager: frames and faults as the
// camera's receivers see them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CamFakes.h"
#include "RecordingSink.h"
#include "TestClips.h"
#include "FakeTimerClock.h"
#include "VvtkSim.h"
#include "camera/CCam.h"
#include "camera/CCamMgr.h"
#include "camera/CamMgrInstance.h"
#include "camera/vvtk/CVVTKDev.h"
#include "camera/vvtk/VVTKSdk.h"

namespace {

constexpr char kHost[] = "172.16.0.9";
constexpr char kWitnessHost[] = "172.16.0.10";
constexpr uint16_t kPort = 80;

// Opens cameras through a private manager with a fake timer clock, while the broker delivers on
// its own thread. A typical test adds m_setup to the simulator, opens it, works with the
// receivers, then gives back receiver, timer references and camera in that order, and settles the
// broker before it looks at the tables.
class VvtkCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vvtksim::Reset();
    ASSERT_TRUE(InitVVTKBroker());
    ASSERT_TRUE(InitVVTKDevices(m_manager));
    ASSERT_TRUE(InitVVTKDevices(m_manager));  // a second call changes nothing
    m_dwUtility = m_manager.Impl().m_dwUtilityHandle;
    ASSERT_NE(0u, m_dwUtility);
    m_manager.SetReady();
    m_setup.pszHost = kHost;
    m_setup.wPort = kPort;
  }

  void TearDown() override {
    SettleBroker();
    // Every test gives its cameras back: no channel keeps a connection.
    vvtksim::CameraStats stats{};
    // Fails when the test ended before it added its camera; then there is nothing to count.
    if (vvtksim::GetStats(kHost, kPort, &stats)) {
      EXPECT_EQ(0u, stats.dwConnections);
    }
    // The channel goes before the device that made it. Both stay null if no settle call got that
    // far.
    if (m_pWitness) m_pWitness->Release();
    if (m_pWitnessDevice) m_pWitnessDevice->Destroy();
  }

  // Returns once the broker has ended every delivery it began before: the
  // broker's one thread reaches a report to the witness channel only then.
  // A camera's last release may fall into such a delivery.
  void SettleBroker() {
    if (!m_pWitness) {
      vvtksim::CameraSetup witness;
      witness.pszHost = kWitnessHost;
      ASSERT_TRUE(vvtksim::AddCamera(witness));
      m_pWitnessDevice = CVVTKDev::Create(m_dwUtility, kWitnessHost, 80);
      ASSERT_NE(nullptr, m_pWitnessDevice);
      // The witness setup names no user, so these are the simulator's default credentials; Open
      // relies on the same pair.
      ASSERT_EQ(0, m_pWitnessDevice->Login("root", "pass"));
      ASSERT_EQ(0, m_pWitnessDevice->CreateChannel(&m_witnessSink, 1, &m_pWitness));
      m_pWitness->AddRef();
    }
    // Taken before the injection: on a second call one report is already there, and the wait must
    // ask for two rather than be met by the old one.
    const size_t reports = m_witnessSink.Errors().size();
    // The return value is the number of connections reached. The witness channel is not started,
    // which a status report does not need.
    ASSERT_EQ(1u, vvtksim::InjectStatus(kWitnessHost, 80, 1, 0, 0));
    ASSERT_TRUE(m_witnessSink.WaitErrors(reports + 1));
  }

  int Open(CCam** camera, int channel = 1, const char* type = "IPCam") {
    return m_manager.OpenCamera(type, kHost, kPort, "root", "pass", channel, camera);
  }

  vvtksim::CameraStats Stats() {
    vvtksim::CameraStats stats{};
    EXPECT_TRUE(vvtksim::GetStats(kHost, kPort, &stats));
    return stats;
  }

  // Subscribes the receiver before the camera's stream begins: the camera
  // starts its channel before it lists its first receiver, so the first
  // frames of an unpaced stream could otherwise go by unseen.
  void SubscribeBeforeTheStream(CCam* camera) {
    // Returns the number of connections held: 1 means the opened camera already has its
    // connection, so call this after Open.
    ASSERT_EQ(1u, vvtksim::HoldFrames(kHost, kPort, true));
    ASSERT_EQ(0, camera->AddReceiver(&m_recver));
    ASSERT_EQ(1u, vvtksim::HoldFrames(kHost, kPort, false));
  }

  bool WaitForPackets(size_t count) {
    return m_recver.signal.Wait([&] { return m_recver.packets.size() >= count; });
  }

  // Runs the delayed stops and restarts (and lets go of their references).
  void DrainTimer() {
    for (int i = 0; i < 6; ++i) m_manager.GetTimerThread()->RunOnce();
  }

  // Reads the manager's tables without taking a lock, so settle the broker first when one of its
  // deliveries could still drop a camera.
  bool TablesEmpty() { return m_manager.Impl().m_devices.empty() && m_manager.Impl().m_cameras.empty(); }

  uint32_t m_dwUtility = 0;
  // Declared before the manager, which is given its address: members are destroyed in reverse, so
  // the clock outlives the manager.
  FakeTimerClock m_clock;
  CCamMgr m_manager{&m_clock};
  vvtksim::CameraSetup m_setup;
  FakeRecver m_recver;
  RecordingSink m_witnessSink;
  CVVTKDev* m_pWitnessDevice = nullptr;
  ICamChannel* m_pWitness = nullptr;
};

TEST_F(VvtkCameraTest, ReceiversGetFramesWithTheTimestampsOfTheirPrefix) {
  // Eight frames in groups of five give positions 0 to 4 and then 0 to 2, which the two tables
  // below spell out.
  m_setup.dwFrameCount = 8;
  m_setup.dwGopLength = 5;
  // 4294 s is 4294000 ms; with 40 ms steps the last frame, i = 7, carries 4294280.
  m_setup.dwStartSeconds = 4294;
  m_setup.dwTimestampStepMs = 40;
  m_setup.dwCropBottom = 8;
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  CCam* camera = nullptr;
  ASSERT_EQ(0, Open(&camera, 1, "ipCAM"));
  SubscribeBeforeTheStream(camera);
  ASSERT_TRUE(WaitForPackets(8));
  // The wait ends at the eighth packet; settling first lets a surplus ninth show up in the exact
  // count below, and leaves the list still while it is read.
  SettleBroker();
  ASSERT_EQ(8u, m_recver.PacketCount());
  const uint8_t gopPositions[] = {0, 1, 2, 3, 4, 0, 1, 2};
  const uint8_t types[] = {0, 1, 2, 1, 2, 0, 1, 2};
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    CPacket* packet = m_recver.packets[i];
    EXPECT_EQ(i, packet->GetFrameSeq());
    EXPECT_EQ(4294000u + 40 * i, packet->GetTimestamp());
    EXPECT_EQ(102, packet->GetPayloadType());
    EXPECT_EQ(types[i], packet->GetFrameType());
    EXPECT_EQ(gopPositions[i], packet->GetSubSeqInGop());
    uint16_t width = 0;
    uint16_t height = 0;
    packet->GetFrameSize(&width, &height);
    EXPECT_EQ(640, width);
    EXPECT_EQ(472, height);
  }
  camera->RemoveReceiver(&m_recver);
  // Removing the last receiver leaves a delayed stop that holds a camera reference. Until it has
  // run, the Release below would not be the last and the camera would stay in the tables.
  DrainTimer();
  camera->Release();
  SettleBroker();
  EXPECT_TRUE(TablesEmpty());
  EXPECT_EQ(0u, Stats().dwConnections);
}

TEST_F(VvtkCameraTest, AClipReachesTheReceiversAsFfprobeSeesIt) {
  const std::vector<ClipFrame> expected = TestClipFrames();
  ASSERT_FALSE(expected.empty());
  // Kept in a named string because the setup takes a bare pointer; the c_str() of a temporary
  // would dangle before AddCamera reads it.
  const std::string clip = TestClipPath();
  m_setup.pszClip = clip.c_str();
  m_setup.dwFrameCount = 100000;  // the clip ends first
  m_setup.dwStartSeconds = 10;
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  CCam* camera = nullptr;
  ASSERT_EQ(0, Open(&camera));
  SubscribeBeforeTheStream(camera);
  ASSERT_TRUE(WaitForPackets(expected.size()));
  SettleBroker();
  ASSERT_EQ(expected.size(), m_recver.PacketCount());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    CPacket* packet = m_recver.packets[i];
    EXPECT_EQ(i, packet->GetFrameSeq());
    const uint8_t type = expected[i].bKey ? 0 : (expected[i].cPictType == 'B' ? 2 : 1);
    EXPECT_EQ(type, packet->GetFrameType());
    // 10 s start plus the default 40 ms step: frame 3 carries 10120.
    EXPECT_EQ(10000u + 40 * i, packet->GetTimestamp());
    // The payload keeps the frame prefix in front of the coded picture, so its size is added to
    // the clip's own frame size.
    EXPECT_EQ(vvtksim::kFramePrefixSize + expected[i].dwSize, packet->GetPayloadLen());
  }
  camera->RemoveReceiver(&m_recver);
  DrainTimer();
  camera->Release();
}

// Status reports of the broker, as codes at the receivers.
struct StatusFault {
  const char* name;
  uint32_t dwKind;
  uint32_t dwValue;
  int nCode;
};

class VvtkStatusFaultTest : public VvtkCameraTest, public ::testing::WithParamInterface<StatusFault> {};

TEST_P(VvtkStatusFaultTest, ReachesEveryReceiverWithItsCode) {
  // Frames flow, so that however late the report comes no stall is seen first.
  const std::string clip = TestClipPath();
  m_setup.pszClip = clip.c_str();
  m_setup.dwFrameCount = 100000;
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  CCam* camera = nullptr;
  ASSERT_EQ(0, Open(&camera));
  FakeRecver second;
  ASSERT_EQ(0, camera->AddReceiver(&m_recver));
  ASSERT_EQ(0, camera->AddReceiver(&second));
  ASSERT_EQ(1u, vvtksim::InjectStatus(kHost, kPort, GetParam().dwKind, GetParam().dwValue, 0));
  for (FakeRecver* r : {&m_recver, &second}) {
    ASSERT_TRUE(r->signal.Wait([&] { return !r->errors.empty(); }));
    // Braces make a vector of one element with this code, so the comparison also rules out a
    // second report.
    EXPECT_EQ(std::vector<int>{GetParam().nCode}, r->Errors());
  }
  camera->RemoveReceiver(&m_recver);
  camera->RemoveReceiver(&second);
  DrainTimer();
  camera->Release();
  SettleBroker();
  EXPECT_TRUE(TablesEmpty());
}

// Kinds 4 and 11 arrive as the same code, -10, so a receiver cannot tell them apart.
INSTANTIATE_TEST_SUITE_P(Kinds, VvtkStatusFaultTest,
                         ::testing::Values(StatusFault{"Kind1", 1, 0, -1}, StatusFault{"Kind4", 4, 2, -10},
                                           StatusFault{"Kind10", 10, 0x80060006u, -4},
                                           StatusFault{"Kind11", 11, 0, -10}),
                         [](const ::testing::TestParamInfo<StatusFault>& param) { return param.param.name; });

// A camera that drops its stream or goes quiet: one report, and frames come
// back by themselves.
struct StreamIncident {
  const char* name;
  uint32_t dwFramesPerConnection;  // a connection goes quiet after these
  uint32_t dwStatusKind;           // a status report after the first frames; 0: none
  uint32_t dwStatusValue;
  int nCode;
};

class VvtkIncidentTest : public VvtkCameraTest, public ::testing::WithParamInterface<StreamIncident> {};

TEST_P(VvtkIncidentTest, IsReportedOnceAndFramesComeBack) {
  const StreamIncident& incident = GetParam();
  // In the GoneQuiet case 30 frames at 20 ms end after about 600 ms and the silence itself is the
  // fault; 100000 frames would last about 2000 s, so the other cases are interrupted only by their
  // report.
  m_setup.dwFrameCount = incident.dwFramesPerConnection;
  m_setup.dwFrameIntervalMs = 20;
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  CCam* camera = nullptr;
  ASSERT_EQ(0, Open(&camera));
  ASSERT_EQ(0, camera->AddReceiver(&m_recver));
  ASSERT_TRUE(WaitForPackets(5));
  if (incident.dwStatusKind != 0) {
    ASSERT_EQ(1u, vvtksim::InjectStatus(kHost, kPort, incident.dwStatusKind, incident.dwStatusValue, 0));
  }
  ASSERT_TRUE(m_recver.signal.Wait([&] { return !m_recver.errors.empty(); }));
  size_t atFault = 0;
  {
    std::lock_guard<std::mutex> lock(m_recver.signal.Mutex());
    // With GoneQuiet this is normally 30, so the wait below asks for 40, more than one connection
    // sends: the frames must come from a new one.
    atFault = m_recver.packets.size();
  }
  // Ten frames later (a quiet camera's next connection sends them well
  // within the watchdog's three seconds).
  ASSERT_TRUE(WaitForPackets(atFault + 10));
  EXPECT_EQ(std::vector<int>{incident.nCode}, m_recver.Errors());
  EXPECT_EQ(1u, camera->Health().recoveries);
  camera->RemoveReceiver(&m_recver);
  DrainTimer();
  camera->Release();
  SettleBroker();
  EXPECT_TRUE(TablesEmpty());
}

// StreamLost and GoneQuiet share the code -4: a reported loss and plain silence look alike to the
// receivers.
INSTANTIATE_TEST_SUITE_P(Incidents, VvtkIncidentTest,
                         ::testing::Values(StreamIncident{"Disconnected", 100000, 11, 0, -10},
                                           StreamIncident{"StreamLost", 100000, 10, 0x80060006u, -4},
                                           StreamIncident{"GoneQuiet", 30, 0, 0, -4}),
                         [](const ::testing::TestParamInfo<StreamIncident>& param) { return param.param.name; });

// Faults while opening: the code, nothing handed out, nothing left behind.
struct OpenFault {
  const char* name;
  vvtksim::Fault fault;
  int nCode;
};

class VvtkOpenFaultTest : public VvtkCameraTest, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(VvtkOpenFaultTest, ReturnsItsCodeAndLeavesTheTablesEmpty) {
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  vvtksim::SetFault(GetParam().fault, true);
  CCam* camera = reinterpret_cast<CCam*>(&m_recver);
  EXPECT_EQ(GetParam().nCode, Open(&camera));
  EXPECT_EQ(nullptr, camera);
  // No device may remain after the failure, or the retry below would reuse it instead of making
  // its own.
  EXPECT_TRUE(TablesEmpty());
  EXPECT_EQ(0u, Stats().dwConnections);
  // Without the fault the next open makes a fresh device.
  vvtksim::SetFault(GetParam().fault, false);
  ASSERT_EQ(0, Open(&camera));
  camera->Release();
  SettleBroker();
  EXPECT_TRUE(TablesEmpty());
}

INSTANTIATE_TEST_SUITE_P(Faults, VvtkOpenFaultTest,
                         ::testing::Values(OpenFault{"NoDevice", vvtksim::kFaultCreateDevice, -6},
                                           OpenFault{"LoginRejected", vvtksim::kFaultLogin, -11},
                                           OpenFault{"NoConnection", vvtksim::kFaultCreateConnection, -1024},
                                           OpenFault{"ZeroConnection", vvtksim::kFaultZeroConnection, -1024},
                                           OpenFault{"OptionsRefused", vvtksim::kFaultSetOptions, -1024}),
                         [](const ::testing::TestParamInfo<OpenFault>& param) { return param.param.name; });

TEST_F(VvtkCameraTest, RefusedConnectIsReportedOnceAndRetried) {
  m_setup.dwFrameCount = 100000;
  m_setup.dwFrameIntervalMs = 20;
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  CCam* camera = nullptr;
  ASSERT_EQ(0, Open(&camera));
  // Open makes the connection without connecting it; that happens for the first receiver, so the
  // fault is raised in between.
  vvtksim::SetFault(vvtksim::kFaultConnect, true);
  // The receiver is accepted although the connect fails. The error is checked without a wait, so
  // it must be delivered before AddReceiver returns.
  EXPECT_EQ(0, camera->AddReceiver(&m_recver));
  EXPECT_EQ(m_recver.Errors(), std::vector<int>{-1});
  vvtksim::SetFault(vvtksim::kFaultConnect, false);
  ASSERT_TRUE(WaitForPackets(1));  // connected again by the camera itself
  // Retries that failed before the fault was cleared must not add reports.
  EXPECT_EQ(m_recver.Errors(), std::vector<int>{-1});
  camera->RemoveReceiver(&m_recver);
  DrainTimer();
  camera->Release();
  SettleBroker();
  EXPECT_TRUE(TablesEmpty());
}

TEST_F(VvtkCameraTest, ControlReachesTheCamerasControlScript) {
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  CCam* camera = nullptr;
  ASSERT_EQ(0, Open(&camera));
  EXPECT_EQ(0, camera->Control(21, 0));
  EXPECT_EQ(0, camera->Control(21, 1));
  EXPECT_EQ(-15, camera->Control(25, 0));
  vvtksim::SetFault(vvtksim::kFaultHttp, true);
  EXPECT_EQ(-11, camera->Control(39, 0));
  // Of the four calls only the first left a request: 21 with 1 succeeds without sending one, 25 is
  // refused, and the request for 39 fails and is not recorded.
  ASSERT_EQ(1u, vvtksim::HttpRequestCount(kHost, kPort));
  char text[64];
  ASSERT_TRUE(vvtksim::HttpRequestAt(kHost, kPort, 0, text, sizeof(text)));
  EXPECT_STREQ("/cgi-bin/camctrl.cgi?move=up", text);
  camera->Release();
}

TEST_F(VvtkCameraTest, TwoChannelsUseOneDeviceOneLoginAndTwoConnections) {
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  CCam* first = nullptr;
  CCam* second = nullptr;
  ASSERT_EQ(0, Open(&first, 1));
  ASSERT_EQ(0, Open(&second, 2));
  EXPECT_NE(first, second);
  EXPECT_EQ(1u, m_manager.Impl().m_devices.size());
  vvtksim::CameraStats stats = Stats();
  EXPECT_EQ(1u, stats.dwLogins);
  EXPECT_EQ(2u, stats.dwConnections);
  // The device has to survive this release because the second camera still uses it.
  first->Release();
  EXPECT_EQ(1u, Stats().dwConnections);
  second->Release();
  SettleBroker();
  EXPECT_TRUE(TablesEmpty());
  EXPECT_EQ(0u, Stats().dwConnections);
}

// Receivers come and go, the camera restarts and takes commands and status
// reports while the broker streams.
TEST_F(VvtkCameraTest, StressWhileStreaming) {
  m_setup.dwFrameCount = 1u << 30;
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  CCam* camera = nullptr;
  ASSERT_EQ(0, Open(&camera));
  ASSERT_EQ(0, camera->AddReceiver(&m_recver));
  ASSERT_TRUE(m_recver.signal.Wait([&] { return !m_recver.packets.empty(); }));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      FakeRecver own;
      for (int i = 0; i < 40; ++i) {
        if (camera->AddReceiver(&own) == 0) camera->RemoveReceiver(&own);
        // Thread t restarts at i = t, t + 10, t + 20 and t + 30: 4 restarts per thread, 16 in all,
        // at different iterations in different threads.
        if (i % 10 == t) camera->Restart();
        // Codes 11 to 16. Since 6 is even, i % 6 and i % 2 have the same parity: 11, 13 and 15 go
        // with 0, and 12, 14 and 16 with 1. The result is ignored; the overlap with the other
        // calls is what counts.
        camera->Control(11 + i % 6, i % 2);
        vvtksim::InjectStatus(kHost, kPort, 11, 0, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  camera->RemoveReceiver(&m_recver);
  DrainTimer();
  camera->Release();
  SettleBroker();
  EXPECT_TRUE(TablesEmpty());
  EXPECT_EQ(0u, Stats().dwConnections);
}

}  // namespace

namespace {

// Uses the process-wide manager instead of the fixture's own, so it must leave that manager
// without devices.
TEST(VvtkCamMgrInit, StartsTheUtilityLibraryAndTheBrokerAndOpensIPCams) {
  vvtksim::Reset();
  ASSERT_TRUE(InitCamMgr());
  CCamMgr* manager = GetCamMgr();
  ASSERT_NE(nullptr, manager);
  EXPECT_NE(0u, manager->Impl().m_dwUtilityHandle);
  EXPECT_NE(0u, VVTKBroker());
  vvtksim::CameraSetup setup;
  setup.pszHost = "172.16.3.3";
  ASSERT_TRUE(vvtksim::AddCamera(setup));
  CCam* camera = nullptr;
  ASSERT_EQ(0, manager->OpenCamera("IPCam", "172.16.3.3", 80, "root", "pass", 1, &camera));
  CCam* refused = nullptr;
  // The device is already logged in, so the password is compared with the stored one: a mismatch
  // gives -1, not the -11 of a login that the camera rejects.
  EXPECT_EQ(-1, manager->OpenCamera("IPCam", "172.16.3.3", 80, "root", "other", 1, &refused));
  EXPECT_EQ(nullptr, refused);
  camera->Release();
  EXPECT_TRUE(manager->Impl().m_devices.empty());
}

}  // namespace
