/*
 * Drives CVVTKDev against a simulated camera and checks logins, the address key, control requests
 * and channel creation. A test puts its device in m_pDevice, by Create, by MakeDevice or by hand,
 * and TearDown destroys it from there. Results are read from the return codes, from the
 * simulator's counters and request list, and from the reference count of m_sink, which shows
 * whether a channel gave back what it took.
 */
#include "VvtkFixture.h"

#include "platform/InetAddr.h"

namespace {

using CVVTKDevTest = VvtkFixture;

TEST_F(CVVTKDevTest, CreateAsksTheUtilityLibraryForADevice) {
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  m_pDevice = CVVTKDev::Create(m_dwUtility, kHost, kPort);
  ASSERT_NE(nullptr, m_pDevice);
  EXPECT_EQ(0, m_pDevice->Login("admin", "secret"));
  // Raised after the first device exists, so the failure can only come from the second creation.
  vvtksim::SetFault(vvtksim::kFaultCreateDevice, true);
  EXPECT_EQ(nullptr, CVVTKDev::Create(m_dwUtility, kHost, kPort));
}

TEST_F(CVVTKDevTest, LogsInOnceAndThenOnlyComparesCredentials) {
  MakeDevice();
  EXPECT_EQ(0, m_pDevice->Login("admin", "secret"));
  EXPECT_EQ(-1, m_pDevice->Login("admin", "other"));
  EXPECT_EQ(-1, m_pDevice->Login("guest", "secret"));
  // Null credentials count as a mismatch, not as a fresh login, and the counter below stays at the
  // one real login.
  EXPECT_EQ(-1, m_pDevice->Login(nullptr, nullptr));
  EXPECT_EQ(1u, Stats().dwLogins);
}

TEST_F(CVVTKDevTest, RejectedLoginReturnsMinusElevenAndGivesUpTheDevice) {
  MakeDevice(false);
  EXPECT_EQ(-11, m_pDevice->Login("admin", "wrong"));
  EXPECT_EQ(0u, Stats().dwLogins);
  // The utility device is gone: nothing reaches the camera any more.
  EXPECT_EQ(-11, m_pDevice->SendControl("move=up"));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CVVTKDevTest, AddressIsTheParsedAddressAndSixteenBitPort) {
  ASSERT_TRUE(vvtksim::AddCamera(m_setup));
  uint32_t handle = 0;
  ASSERT_EQ(0, ServerUtl_CreateDevice(m_dwUtility, &handle));
  // 0x10000 + 8554 is 74090; its low 16 bits are 8554 again, the port the key must hold.
  m_pDevice = new CVVTKDev(handle, kHost, 0x10000 + kPort);
  const DevKey key = m_pDevice->GetAddress();
  EXPECT_EQ(zemrix::InetAddr(kHost), key.dwAddress);
  EXPECT_EQ(kPort, key.wPort);
  // The login record carries the port as the camera knows it.
  EXPECT_EQ(0, m_pDevice->Login("admin", "secret"));
}

TEST_F(CVVTKDevTest, TwoChannelsShareOneLoginAndUseTwoConnections) {
  MakeDevice();
  CIPCam* first = MakeChannel(1);
  CIPCam* second = MakeChannel(2);
  ASSERT_TRUE(first && second);
  const vvtksim::CameraStats stats = Stats();
  EXPECT_EQ(1u, stats.dwLogins);
  EXPECT_EQ(2u, stats.dwConnections);
  EXPECT_EQ(2, m_sink.Refs());
  // MakeChannel took one reference per channel, so this is the last one: it ends the connection
  // and returns the sink's reference.
  first->Release();
  second->Release();
  EXPECT_EQ(0u, Stats().dwConnections);
  EXPECT_EQ(0, m_sink.Refs());
}

TEST_F(CVVTKDevTest, LogoutGivesUpTheDevice) {
  MakeDevice();
  EXPECT_EQ(0, m_pDevice->Logout());
  EXPECT_EQ(-11, m_pDevice->SendControl("move=up"));
}

// Channel creation faults: the code, no channel, and the sink's reference given back.
struct ChannelFault {
  vvtksim::Fault fault;
  const char* name;
};

class CVVTKDevChannelFaultTest : public VvtkFixture, public ::testing::WithParamInterface<ChannelFault> {};

TEST_P(CVVTKDevChannelFaultTest, ReportsMinus1024AndKeepsNothing) {
  MakeDevice();
  vvtksim::SetFault(GetParam().fault, true);
  // Starts as a non-null dummy that must not be dereferenced; only a call that clears its out
  // parameter on failure passes the null check.
  ICamChannel* channel = reinterpret_cast<ICamChannel*>(&m_sink);
  EXPECT_EQ(-1024, m_pDevice->CreateChannel(&m_sink, 1, &channel));
  EXPECT_EQ(nullptr, channel);
  EXPECT_EQ(0, m_sink.Refs());
  EXPECT_EQ(0u, Stats().dwConnections);
}

INSTANTIATE_TEST_SUITE_P(Faults, CVVTKDevChannelFaultTest,
                         ::testing::Values(ChannelFault{vvtksim::kFaultCreateConnection, "Create"},
                                           ChannelFault{vvtksim::kFaultZeroConnection, "ZeroConnection"},
                                           ChannelFault{vvtksim::kFaultSetOptions, "Options"}),
                         [](const ::testing::TestParamInfo<ChannelFault>& param) { return param.param.name; });

}  // namespace
