#include "camera/CamMgrInstance.h"

#include <gtest/gtest.h>

#include "DvrFixture.h"

namespace {

using CamMgrInstance = DvrFixture;

TEST_F(CamMgrInstance, InitialisesOnceAndOpensDvrCameras) {
  ASSERT_TRUE(InitCamMgr());
  CCamMgr* instance = GetCamMgr();
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->IsReady());
  ASSERT_TRUE(InitCamMgr());
  EXPECT_EQ(GetCamMgr(), instance);

  CCam* camera = nullptr;
  ASSERT_EQ(instance->OpenCamera("HKDVR", kAddress, kPort, "admin", "12345", 2, &camera), 0);
  EXPECT_EQ(Counters().dwActiveLogins, 1u);
  camera->Release();
  EXPECT_EQ(Counters().dwActiveLogins, 0u);
  EXPECT_EQ(instance->OpenCamera("other", kAddress, kPort, "admin", "12345", 2, &camera), -6);
}

// RTSP cameras exist where the build found libavformat (Linux); elsewhere
// the type is unknown.
TEST_F(CamMgrInstance, RtspIsADeviceTypeWhereTheBuildHasIt) {
  ASSERT_TRUE(InitCamMgr());
  CCam* camera = nullptr;
  // Channel 9 has no common path: refused before any connection.
#if defined(ZEMRIX_HAVE_RTSP)
  EXPECT_EQ(GetCamMgr()->OpenCamera("RTSP", "127.0.0.1", 0, "", "", 9, &camera), -2);
#else
  EXPECT_EQ(GetCamMgr()->OpenCamera("RTSP", "127.0.0.1", 0, "", "", 9, &camera), -6);
#endif
  EXPECT_EQ(camera, nullptr);
}

}  // namespace
