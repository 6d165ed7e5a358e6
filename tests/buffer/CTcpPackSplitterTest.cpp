/*
 * Checks how queued packets are cut into chunks for a TCP stream. A test puts packets in the input
 * list, calls the splitter and compares the chunks with what the packets should give. A new packet
 * is taken only once the caller has emptied the output list, so clearing that list is what allows
 * the next cut.
 */
#include "buffer/CTcpPackSplitter.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestPackets.h"

namespace {

class CTcpPackSplitterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(splitter.Init(0)); }

  CTcpPackSplitter splitter;
  PacketList input;
  ChunkList output;
};

TEST_F(CTcpPackSplitterTest, CutsOnePacketPerCallIntoChunksAndReleasesIt) {
  // The record puts 8 bytes before the packet, so they are taken off here: 92460 bytes of record
  // make nine chunks of 10240 and one of 300.
  RefPtr<CPacket> big = MakePacketOfLength(9 * 10240 + 300 - 8, 1);
  RefPtr<CPacket> small = MakePacketOfLength(60, 2);
  input.push_back(big);
  input.push_back(small);
  splitter.SplitStream(input, output);
  ASSERT_EQ(10u, output.size());
  std::vector<uint8_t> joined;
  for (const ByteBuffer& chunk : output) {
    EXPECT_EQ(&chunk == &output.back() ? 300u : 10240u, chunk.Size());
    joined.insert(joined.end(), chunk.Data(), chunk.Data() + chunk.Size());
  }
  EXPECT_EQ(RecordOf(*big), joined);
  EXPECT_EQ(1, RefCountOf(*big)) << "the input's reference is given back";
  EXPECT_EQ(1u, input.size());

  // Chunks still waiting: nothing more is cut.
  splitter.SplitStream(input, output);
  EXPECT_EQ(10u, output.size());
  EXPECT_EQ(1u, input.size());

  output.clear();
  splitter.SplitStream(input, output);
  ASSERT_EQ(1u, output.size());
  EXPECT_EQ(68u, output.front().Size());
  EXPECT_TRUE(input.empty());
}

TEST_F(CTcpPackSplitterTest, EmptyInputOrNullEntryCutsNothing) {
  splitter.SplitStream(input, output);
  EXPECT_TRUE(output.empty());
  // A null entry is still taken off the list, so it does not block what is queued behind it.
  input.push_back(nullptr);
  splitter.SplitStream(input, output);
  EXPECT_TRUE(output.empty());
  EXPECT_TRUE(input.empty());
}

TEST_F(CTcpPackSplitterTest, DatagramSplittingDoesNothing) {
  input.push_back(MakePacketOfLength(60));
  PacketList datagrams;
  splitter.SplitDatagram(input, datagrams);
  EXPECT_EQ(1u, input.size());
  EXPECT_TRUE(datagrams.empty());
}

}  // namespace
