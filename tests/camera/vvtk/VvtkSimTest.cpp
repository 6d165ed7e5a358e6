// The IP camera vendor library stand-ins on their own, through the calls the
// system makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Signal.h"
#include "VvtkSim.h"
#include "platform/ByteOrder.h"
#include "DataBroker.h"
#include "ServerUtl.h"
#include "SrvDepResource.h"

namespace {

const char kSimHost[] = "10.1.2.3";
constexpr uint16_t kSimPort = 8080;

// What one broker delivered, recorded on its thread.
struct BrokerLog {
  struct Frame {
    std::vector<uint8_t> bytes;
    uint32_t dwPrefixLength;
    uint32_t dwBodyLength;
    uint32_t dwFrameType;
    uint32_t dwWidth;
    uint32_t dwCropRight;
    std::thread::id thread;
  };
  Signal signal;
  std::vector<Frame> frames;
  std::vector<uint32_t> kinds;
  std::vector<void*> statusContexts;
  std::vector<void*> dataContexts;
  uint32_t dwDeleteOnData = 0;  // connection the data callback deletes, with the broker below
  uint32_t dwBroker = 0;
};

// The callbacks find the log here, because the contexts they get are mere markers whose identity
// the tests check. SetUp points it at the fixture's log before the broker exists, and TearDown
// clears it after the broker is released, so that no callback meets a null log.
BrokerLog* g_log = nullptr;

int32_t VVTK_CALL OnStatus(void* context, uint32_t kind, uint32_t /*value*/, uint32_t /*extra*/) {
  g_log->signal.Update([&] {
    g_log->kinds.push_back(kind);
    g_log->statusContexts.push_back(context);
  });
  return 0;
}

int32_t VVTK_CALL OnData(void* context, const DataBrokerMediaPacket* packet) {
  // Deletes before it records: once a test sees the frame in the log, the connection is already
  // gone. The packet is still read afterwards, so it has to outlive the deletion of its connection
  // for the rest of this callback.
  if (g_log->dwDeleteOnData) DataBroker_DeleteConnection(g_log->dwBroker, g_log->dwDeleteOnData);
  const uint32_t length = packet->dwPrefixLength + packet->dwBodyLength;
  g_log->signal.Update([&] {
    g_log->frames.push_back({std::vector<uint8_t>(packet->pbyData, packet->pbyData + length), packet->dwPrefixLength,
                             packet->dwBodyLength, packet->dwFrameType, packet->dwWidth, packet->dwCropRight,
                             std::this_thread::get_id()});
    g_log->dataContexts.push_back(context);
  });
  return 0;
}

class VvtkSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vvtksim::Reset();
    g_log = &m_log;
    ASSERT_EQ(0, ServerUtl_Initial(&m_dwUtility, kServerUtlVersion));
    ASSERT_EQ(0, DataBroker_Initial(&m_dwBroker, 500, OnStatus, OnData, 0xF07, 0, kDataBrokerVersion));
    m_log.dwBroker = m_dwBroker;
  }
  void TearDown() override {
    EXPECT_EQ(0, DataBroker_Release(m_dwBroker));
    g_log = nullptr;
  }

  // Groups of four frames, starting at 7 s in steps of 400 ms: five frames cover a new group and a
  // carry into the next second.
  void AddCamera(uint32_t frames) {
    vvtksim::CameraSetup setup;
    setup.pszHost = kSimHost;
    setup.wPort = kSimPort;
    setup.dwFrameCount = frames;
    setup.dwGopLength = 4;
    setup.dwStartSeconds = 7;
    setup.dwTimestampStepMs = 400;
    setup.dwCropRight = 8;
    ASSERT_TRUE(vvtksim::AddCamera(setup));
  }

  // Returns the device even when the login fails, with the outcome in m_nLoginResult, so tests can
  // also use a refused device. The caller deletes it.
  uint32_t LoggedInDevice(const char* user = "root", const char* password = "pass") {
    uint32_t device = 0;
    EXPECT_EQ(0, ServerUtl_CreateDevice(m_dwUtility, &device));
    ServerUtlLoginRecord login{kSimHost, user, password, 0, kSimPort, 0, 10000, {0, 0, 0}};
    m_nLoginResult = ServerUtl_SetDevicePropertyHttp(device, login);
    return device;
  }

  // Configured but not connected: the caller calls DataBroker_Connect and later deletes it. The
  // two contexts are different addresses, so a test can tell which one a callback was given.
  uint32_t Connection(const char* user = "root", const char* password = "pass") {
    uint32_t connection = 0;
    EXPECT_EQ(0, DataBroker_CreateConnection(m_dwBroker, &connection));
    DataBrokerConnOptions options{};
    options.wChannel = 1;
    options.pStatusContext = &m_nStatusContext;
    options.pDataContext = &m_nDataContext;
    options.wPort = kSimPort;
    options.pszProtocol = "Auto";
    options.pszHost = kSimHost;
    options.pszUser = user;
    options.pszPassword = password;
    EXPECT_EQ(0, DataBroker_SetConnectionOptions(connection, &options));
    return connection;
  }

  BrokerLog m_log;
  uint32_t m_dwUtility = 0;
  uint32_t m_dwBroker = 0;
  int32_t m_nLoginResult = 0;
  int m_nStatusContext = 0;
  int m_nDataContext = 0;
};

TEST_F(VvtkSimTest, LoginNeedsTheCamerasCredentials) {
  AddCamera(0);
  const uint32_t good = LoggedInDevice();
  EXPECT_EQ(0, m_nLoginResult);
  const uint32_t bad = LoggedInDevice("root", "other");
  EXPECT_TRUE(VvtkFailed(m_nLoginResult));
  vvtksim::CameraStats stats{};
  ASSERT_TRUE(vvtksim::GetStats(kSimHost, kSimPort, &stats));
  EXPECT_EQ(1u, stats.dwLogins);
  // A device that did not log in reaches nothing.
  EXPECT_TRUE(VvtkFailed(ServerUtl_HttpOperation(bad, "/cgi-bin/camctrl.cgi?move=up", nullptr, nullptr)));
  EXPECT_EQ(0, ServerUtl_DeleteDevice(good));
  EXPECT_EQ(0, ServerUtl_DeleteDevice(bad));
  EXPECT_TRUE(VvtkFailed(ServerUtl_DeleteDevice(bad)));
}

TEST_F(VvtkSimTest, HttpRequestsAreRecordedUnlessTheyFail) {
  AddCamera(0);
  const uint32_t device = LoggedInDevice();
  EXPECT_EQ(0, ServerUtl_HttpOperation(device, "/cgi-bin/camctrl.cgi?zoom=tele", nullptr, nullptr));
  vvtksim::SetFault(vvtksim::kFaultHttp, true);
  EXPECT_TRUE(VvtkFailed(ServerUtl_HttpOperation(device, "/cgi-bin/camctrl.cgi?zoom=wide", nullptr, nullptr)));
  // The zoom=wide request failed and left no entry, so the first request is still the sole one.
  ASSERT_EQ(1u, vvtksim::HttpRequestCount(kSimHost, kSimPort));
  char text[64];
  ASSERT_TRUE(vvtksim::HttpRequestAt(kSimHost, kSimPort, 0, text, sizeof(text)));
  EXPECT_STREQ("/cgi-bin/camctrl.cgi?zoom=tele", text);
  ServerUtl_DeleteDevice(device);
}

TEST_F(VvtkSimTest, SystemValuesReadAndWriteAsDecimalText) {
  AddCamera(0);
  const uint32_t device = LoggedInDevice();
  EXPECT_EQ(0, ServerUtl_SetSysInfoByID(device, "-42", 104, -1));
  char text[kSysInfoTextSize];
  EXPECT_EQ(0, ServerUtl_GetSysInfoByID(device, text, 104, -1));
  EXPECT_STREQ("-42", text);
  // Trailing text makes the whole value invalid; the 12 is not taken on its own.
  EXPECT_TRUE(VvtkFailed(ServerUtl_SetSysInfoByID(device, "12x", 104, -1)));
  // The two flags fail reads and writes separately: here the read fails and the write of 30
  // passes, and further down it is the write that fails. The failed write of 31 therefore leaves
  // 30 in place.
  vvtksim::SetSysValueFault(119, true, false);
  EXPECT_TRUE(VvtkFailed(ServerUtl_GetSysInfoByID(device, text, 119, -1)));
  EXPECT_EQ(0, ServerUtl_SetSysInfoByID(device, "30", 119, -1));
  vvtksim::SetSysValueFault(119, false, true);
  EXPECT_TRUE(VvtkFailed(ServerUtl_SetSysInfoByID(device, "31", 119, -1)));
  int32_t value = 0;
  ASSERT_TRUE(vvtksim::GetSysValue(kSimHost, kSimPort, 119, &value));
  EXPECT_EQ(30, value);
  ServerUtl_DeleteDevice(device);
}

TEST_F(VvtkSimTest, ModesAreListedAndFreed) {
  char** list = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(0, SrvDepResource_EnumerateSupportingMode(&list, &count));
  ASSERT_EQ(2u, count);
  EXPECT_STREQ("H264", list[0]);
  // Takes the address of the list pointer because it both frees the names and sets the caller's
  // pointer to null.
  EXPECT_EQ(0, SrvDepResource_FreeFriendlyNameList(&list));
  EXPECT_EQ(nullptr, list);
}

TEST_F(VvtkSimTest, GeneratedFramesCarryPrefixTypesAndSizesOnTheBrokerThread) {
  AddCamera(5);
  const uint32_t connection = Connection();
  ASSERT_EQ(0, DataBroker_Connect(connection));
  // The camera has five frames, so after this the broker appends nothing and the log can be read
  // without the lock.
  ASSERT_TRUE(m_log.signal.Wait([&] { return m_log.frames.size() == 5; }));
  const uint32_t expectedTypes[] = {0, 1, 2, 1, 0};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const BrokerLog::Frame& f = m_log.frames[i];
    EXPECT_NE(std::this_thread::get_id(), f.thread);
    EXPECT_EQ(expectedTypes[i], f.dwFrameType);
    EXPECT_EQ(vvtksim::kFramePrefixSize, f.dwPrefixLength);
    // The prefix is big-endian: body length at byte 4, whole seconds at 13 and milliseconds at 17.
    EXPECT_EQ(f.dwBodyLength, zemrix::ReadBe32(&f.bytes[4]));
    EXPECT_EQ(640u, f.dwWidth);
    EXPECT_EQ(8u, f.dwCropRight);
    // For i = 3 this is 8200, which the prefix splits into 8 s and 200 ms.
    const uint32_t ms = 7000 + 400 * static_cast<uint32_t>(i);
    EXPECT_EQ(ms / 1000, zemrix::ReadBe32(&f.bytes[13]));
    EXPECT_EQ(ms % 1000, zemrix::ReadBe16(&f.bytes[17]));
    // The coded picture is an H.264 byte stream: a start code first.
    EXPECT_EQ(1u, zemrix::ReadBe32(&f.bytes[vvtksim::kFramePrefixSize]));
  }
  EXPECT_EQ(&m_nDataContext, m_log.dataContexts[0]);
  EXPECT_EQ(0, DataBroker_DeleteConnection(m_dwBroker, connection));
}

TEST_F(VvtkSimTest, UnpacedConnectionsTakeTurns) {
  AddCamera(1u << 30);
  const uint32_t first = Connection();
  const uint32_t second = Connection();
  int secondContext = 0;
  DataBrokerConnOptions options{};
  // A new set of options replaces the data context, so that the log tells the deliveries of the
  // two connections apart; with the one from Connection both would carry the same pointer.
  options.pDataContext = &secondContext;
  options.wPort = kSimPort;
  options.pszHost = kSimHost;
  options.pszUser = "root";
  options.pszPassword = "pass";
  ASSERT_EQ(0, DataBroker_SetConnectionOptions(second, &options));
  ASSERT_EQ(0, DataBroker_Connect(first));
  ASSERT_EQ(0, DataBroker_Connect(second));
  // The broker keeps appending, so use this within the Wait condition only.
  auto count = [&](void* context) {
    return std::count(m_log.dataContexts.begin(), m_log.dataContexts.end(), context);
  };
  // Both streams are practically endless: a broker that finished one connection before it served
  // the next would leave one count at 0 and the wait would fail.
  EXPECT_TRUE(m_log.signal.Wait([&] { return count(&m_nDataContext) >= 5 && count(&secondContext) >= 5; }));
  EXPECT_EQ(0, DataBroker_DeleteConnection(m_dwBroker, first));
  EXPECT_EQ(0, DataBroker_DeleteConnection(m_dwBroker, second));
}

TEST_F(VvtkSimTest, WrongCredentialsConnectButReportKindOneAndStreamNothing) {
  AddCamera(3);
  const uint32_t connection = Connection("intruder");
  // Connect itself succeeds; the refusal comes later as a status report on the broker's thread.
  ASSERT_EQ(0, DataBroker_Connect(connection));
  ASSERT_TRUE(m_log.signal.Wait([&] { return !m_log.kinds.empty(); }));
  EXPECT_EQ(kBrokerStatusLoginFailed, m_log.kinds[0]);
  EXPECT_EQ(&m_nStatusContext, m_log.statusContexts[0]);
  // Deleted first, so the connection cannot add a frame while the empty list is checked.
  EXPECT_EQ(0, DataBroker_DeleteConnection(m_dwBroker, connection));
  std::lock_guard<std::mutex> lock(m_log.signal.Mutex());
  EXPECT_TRUE(m_log.frames.empty());
}

TEST_F(VvtkSimTest, InjectedReportsReachConnectionsThatAreNotConnected) {
  AddCamera(0);
  const uint32_t connection = Connection();
  // Returns the number of connections reached: a status report needs no Connect, an injected frame
  // does, hence 1 here and 0 then 1 for the frame below.
  EXPECT_EQ(1u, vvtksim::InjectStatus(kSimHost, kSimPort, 11, 0, 0));
  ASSERT_TRUE(m_log.signal.Wait([&] { return m_log.kinds.size() == 1; }));
  EXPECT_EQ(11u, m_log.kinds[0]);
  // Frames only reach connected connections.
  const uint8_t bytes[vvtksim::kFramePrefixSize] = {};
  vvtksim::FrameSpec frame;
  frame.pbyData = bytes;
  frame.dwPrefixLength = sizeof(bytes);
  EXPECT_EQ(0u, vvtksim::InjectFrame(kSimHost, kSimPort, frame));
  ASSERT_EQ(0, DataBroker_Connect(connection));
  EXPECT_EQ(1u, vvtksim::InjectFrame(kSimHost, kSimPort, frame));
  ASSERT_TRUE(m_log.signal.Wait([&] { return m_log.frames.size() == 1; }));
  EXPECT_EQ(0, DataBroker_DeleteConnection(m_dwBroker, connection));
}

TEST_F(VvtkSimTest, AConnectionDeletedFromItsOwnCallbackEndsThere) {
  AddCamera(50);
  const uint32_t connection = Connection();
  m_log.dwDeleteOnData = connection;
  ASSERT_EQ(0, DataBroker_Connect(connection));
  ASSERT_TRUE(m_log.signal.Wait([&] { return m_log.frames.size() == 1; }));
  // The handle is already gone, which is also why this test does not delete the connection.
  EXPECT_TRUE(VvtkFailed(DataBroker_Connect(connection)));
}

struct BrokerFault {
  vvtksim::Fault fault;
  const char* name;
};

class VvtkSimFaultTest : public VvtkSimTest, public ::testing::WithParamInterface<BrokerFault> {};

// Walks through create, configure and connect, and expects the injected fault to fail its own step
// while the steps before it pass.
TEST_P(VvtkSimFaultTest, InjectedBrokerFaultFailsItsCall) {
  AddCamera(0);
  vvtksim::SetFault(GetParam().fault, true);
  uint32_t connection = 0;
  const int32_t created = DataBroker_CreateConnection(m_dwBroker, &connection);
  if (GetParam().fault == vvtksim::kFaultCreateConnection) {
    EXPECT_TRUE(VvtkFailed(created));
    return;
  }
  ASSERT_EQ(0, created);
  if (GetParam().fault == vvtksim::kFaultZeroConnection) {
    // Creation reports success but hands out 0, which is no usable handle: there is nothing to
    // configure or delete.
    EXPECT_EQ(0u, connection);
    return;
  }
  DataBrokerConnOptions options{};
  options.wPort = kSimPort;
  options.pszHost = kSimHost;
  options.pszUser = "root";
  options.pszPassword = "pass";
  const int32_t configured = DataBroker_SetConnectionOptions(connection, &options);
  // Compares two booleans: configuring must fail exactly with the options fault. With the connect
  // fault it passes, and the failure moves to DataBroker_Connect.
  EXPECT_EQ(GetParam().fault == vvtksim::kFaultSetOptions, VvtkFailed(configured));
  if (!VvtkFailed(configured)) {
    EXPECT_TRUE(VvtkFailed(DataBroker_Connect(connection)));
  }
  // A connection that failed to configure or connect still exists and has to be deleted.
  EXPECT_EQ(0, DataBroker_DeleteConnection(m_dwBroker, connection));
}

INSTANTIATE_TEST_SUITE_P(Faults, VvtkSimFaultTest,
                         ::testing::Values(BrokerFault{vvtksim::kFaultCreateConnection, "Create"},
                                           BrokerFault{vvtksim::kFaultZeroConnection, "ZeroConnection"},
                                           BrokerFault{vvtksim::kFaultSetOptions, "Options"},
                                           BrokerFault{vvtksim::kFaultConnect, "Connect"}),
                         [](const ::testing::TestParamInfo<BrokerFault>& param) { return param.param.name; });

}  // namespace

namespace {

// Replaces a file of the same name. If it cannot be opened the test is marked as failed but the
// path is still returned, so the caller runs on.
std::string WriteFile(const std::string& name, const std::string& text) {
  // In this build tree, not a folder that other build trees' tests share.
  const std::string path = std::string(ZEMRIX_VVTK_TEST_DIR) + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "w");
  EXPECT_NE(nullptr, file);
  if (file) {
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  return path;
}

TEST_F(VvtkSimTest, DescriptionFileDefinesCameras) {
  // The first camera sits at kSimHost and kSimPort, where the helpers connect. The second gives no
  // port and is found at 80.
  const std::string path = WriteFile("vvtk_cameras.txt",
                                     "# two cameras\n"
                                     "[vvtk 10.1.2.3:8080]\n"
                                     "user = operator\n"
                                     "password = opensesame\n"
                                     "frames = 2\n"
                                     "interval_ms = 0\n"
                                     "start_seconds = 5\n"
                                     "step_ms = 100\n"
                                     "\n"
                                     "[vvtk 10.1.2.4]\n");
  char error[128] = "";
  ASSERT_TRUE(vvtksim::LoadDescription(path.c_str(), error, sizeof(error))) << error;
  vvtksim::CameraStats stats{};
  EXPECT_TRUE(vvtksim::GetStats("10.1.2.4", 80, &stats));
  const uint32_t device = LoggedInDevice("operator", "opensesame");
  EXPECT_EQ(0, m_nLoginResult);
  const uint32_t connection = Connection("operator", "opensesame");
  ASSERT_EQ(0, DataBroker_Connect(connection));
  ASSERT_TRUE(m_log.signal.Wait([&] { return m_log.frames.size() == 2; }));
  // Second frame: 5000 + 100 = 5100 ms, so 5 s and 100 ms.
  EXPECT_EQ(5u, zemrix::ReadBe32(&m_log.frames[1].bytes[13]));
  EXPECT_EQ(100u, zemrix::ReadBe16(&m_log.frames[1].bytes[17]));
  EXPECT_EQ(0, DataBroker_DeleteConnection(m_dwBroker, connection));
  ServerUtl_DeleteDevice(device);
}

TEST_F(VvtkSimTest, DescriptionFileErrorsTellTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"[vvtk 10.0.0.1]\nframes = many\n", "line 1: bad entry frames = many"},
      {"[vvtk 10.0.0.1]\n[dvr 10.0.0.2]\n", "line 2: expected [vvtk address:port]"},
      {"[vvtk 10.0.0.1:70000]\n", "line 1: expected [vvtk address:port]"},
      {"[vvtk 10.0.0.1]\nloop = 2\n", "line 1: bad entry loop = 2"},
      {"[vvtk 10.0.0.1]\nwidth = 0\n", "line 1: width must be at least 1, not 0"},
      {"[vvtk 10.0.0.1]\nheight = 0\n", "line 1: height must be at least 1, not 0"},
  };
  for (const auto& [text, expected] : cases) {
    vvtksim::Reset();
    const std::string path = WriteFile("vvtk_bad.txt", text);
    char error[128] = "";
    EXPECT_FALSE(vvtksim::LoadDescription(path.c_str(), error, sizeof(error)));
    EXPECT_STREQ(expected, error);
  }
}

}  // namespace
