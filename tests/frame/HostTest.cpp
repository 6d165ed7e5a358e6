// A host's view: this program links only the shared library (Zemrix.dll,
// libzemrix.so) and includes only the public header.
#include <gtest/gtest.h>

#include "frame/Zemrix.h"

namespace {

// Returns 1 to stay subscribed, as 0 would end the deliveries.
class SilentCallback : public IErrorCallback {
 public:
  int OnError(CZemrix*, int) override { return 1; }
};

// The callback is declared before the facade is created and outlives it, since the facade may call
// it until it is released.
TEST(Host, DrivesAFacadeThroughTheExportsAndTheTable) {
  ASSERT_TRUE(InitZemrixSystem());
  SilentCallback callback;
  CZemrix* client = CreateZemrix(&callback);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(2, client->AddRef());
  EXPECT_EQ(1, client->Release());
  EXPECT_EQ(0, client->Register("7", "00000000-0000000a", "127.0.0.1", 9000));
  client->StopStreaming();
  ReleaseZemrix(client);
  ReleaseZemrix(nullptr);
}

void IgnoreLine(void*, int, const char*) {}

TEST(Host, ReadsTheErrorTextsAndSetsALogCallbackThroughTheExports) {
  EXPECT_STREQ("a link was lost; it is being made again", ZemrixErrorText(ERR_LINK_LOST));
  EXPECT_STREQ("the stream is not H.264 video", ZemrixDeviceErrorText("rtsp", ERR_STREAM_CODEC));
  int context = 0;
  // The callback is cleared again before context goes out of scope, so no later log line can reach
  // a dead local.
  ZemrixSetLogCallback(&IgnoreLine, &context);
  ZemrixSetLogCallback(nullptr, nullptr);
}

}  // namespace
