// The AnalyzeData stand-in on its own: what it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "dvr/DvrSim.h"
#include "dvr/DvrStreamHeader.h"
#include "AnalyzeData.h"

namespace {

// The simulator is reset before and after each test, so no setup carries over. The tests pick the
// handle themselves and start no play for it.
class AnalyzeData : public ::testing::Test {
 protected:
  void SetUp() override { dvrsim::Reset(); }
  void TearDown() override { dvrsim::Reset(); }

  static constexpr int32_t kHandle = 41;
  dvrsim::StreamHeader m_header = dvrsim::MakeStreamHeader(1, 1);
};

TEST_F(AnalyzeData, RefusesHeadersOfOtherStreams) {
  EXPECT_EQ(AnalyzeDataOpenStreamEx(kHandle, nullptr), 0);
  dvrsim::StreamHeader other = m_header;
  // A single changed bit in the first byte is enough for a refusal.
  other[0] ^= 1;
  EXPECT_EQ(AnalyzeDataOpenStreamEx(kHandle, other.data()), 0);
  other = m_header;
  other[6] = 2;  // another codec
  EXPECT_EQ(AnalyzeDataOpenStreamEx(kHandle, other.data()), 0);
  EXPECT_NE(AnalyzeDataOpenStreamEx(kHandle, m_header.data()), 0);
  EXPECT_NE(AnalyzeDataClose(kHandle), 0);
  // The first close ended the stream, so the second finds nothing to close.
  EXPECT_EQ(AnalyzeDataClose(kHandle), 0);
}

TEST_F(AnalyzeData, RefusesDataBeforeAHeaderAndGivesNothingUnknown) {
  const uint8_t data[] = {0, 0, 0, 1, 0x65, 0x88};
  EXPECT_EQ(AnalyzeDataInputData(kHandle, data, sizeof data), 0);
  AnalyzePacket packet;
  // The result has the opposite sense here: zero means a packet was given, while for open, input
  // and close zero means refusal.
  EXPECT_NE(AnalyzeDataGetPacket(kHandle, &packet), 0);
  ASSERT_NE(AnalyzeDataOpenStreamEx(kHandle, m_header.data()), 0);
  // An open stream without input has no packet either, and a null packet is refused.
  EXPECT_NE(AnalyzeDataGetPacket(kHandle, &packet), 0);
  EXPECT_NE(AnalyzeDataGetPacket(kHandle, nullptr), 0);
  AnalyzeDataClose(kHandle);
}

TEST_F(AnalyzeData, ANewHeaderDropsTheUnfinishedFrameAndHandlesAreSeparate) {
  const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x11};
  // A key frame alone stays unfinished, as nothing shows where it ends. This data brings a
  // reference frame and then a second start code with an end-of-stream unit, so it completes both
  // the frame before it and its own.
  const uint8_t next[] = {0, 0, 0, 1, 0x41, 0x9A, 0x22, 0, 0, 0, 1, 0x0B};
  ASSERT_NE(AnalyzeDataOpenStreamEx(kHandle, m_header.data()), 0);
  ASSERT_NE(AnalyzeDataOpenStreamEx(kHandle + 1, m_header.data()), 0);
  ASSERT_NE(AnalyzeDataInputData(kHandle, idr, sizeof idr), 0);
  ASSERT_NE(AnalyzeDataInputData(kHandle + 1, idr, sizeof idr), 0);
  // Opening the first handle again drops its pending key frame; the second handle keeps its own.
  // The same input then gives one packet on the first and two on the second.
  ASSERT_NE(AnalyzeDataOpenStreamEx(kHandle, m_header.data()), 0);
  ASSERT_NE(AnalyzeDataInputData(kHandle, next, sizeof next), 0);
  ASSERT_NE(AnalyzeDataInputData(kHandle + 1, next, sizeof next), 0);
  AnalyzePacket packet;
  ASSERT_EQ(AnalyzeDataGetPacket(kHandle, &packet), 0);
  EXPECT_EQ(packet.dwPacketType, kAnalyzeRefFrame) << "the key frame was dropped";
  EXPECT_NE(AnalyzeDataGetPacket(kHandle, &packet), 0);
  ASSERT_EQ(AnalyzeDataGetPacket(kHandle + 1, &packet), 0);
  EXPECT_EQ(packet.dwPacketType, kAnalyzeKeyFrame);
  // The packet holds exactly the seven bytes of the key frame, without the start code that ended
  // it.
  EXPECT_EQ(std::vector<uint8_t>(packet.pPacketBuffer, packet.pPacketBuffer + packet.dwPacketSize),
            std::vector<uint8_t>(idr, idr + sizeof idr));
  ASSERT_EQ(AnalyzeDataGetPacket(kHandle + 1, &packet), 0);
  EXPECT_EQ(packet.dwPacketType, kAnalyzeRefFrame);
  AnalyzeDataClose(kHandle);
  AnalyzeDataClose(kHandle + 1);
}

TEST_F(AnalyzeData, RefusesAStreamWithoutFrameBoundaries) {
  ASSERT_NE(AnalyzeDataOpenStreamEx(kHandle, m_header.data()), 0);
  // Blocks of 1 MiB without a start code never complete a frame, so all bytes stay pending. Eight
  // are taken and the ninth is refused; the limit of 16 ends the loop if nothing is.
  std::vector<uint8_t> block(1 << 20, 0x55);
  int accepted = 0;
  for (int i = 0; i < 16 && AnalyzeDataInputData(kHandle, block.data(), static_cast<uint32_t>(block.size())) != 0; ++i) {
    ++accepted;
  }
  EXPECT_EQ(accepted, 8) << "the pending bytes are bounded";
  EXPECT_NE(AnalyzeDataInputData(kHandle, block.data(), 100), 0) << "and then dropped";
  AnalyzeDataClose(kHandle);
}

}  // namespace
