/*
 * Checks how a packet's record, 8 bytes of tag and length followed by the packet, is cut into
 * chunks. SizesOf shows where the cuts fall and Joined puts the bytes together again, so a test
 * can compare the content with what RecordOf builds. The parameterised cases lie around multiples
 * of the chunk size, where a remainder appears or vanishes.
 */
#include "buffer/StreamRecord.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestPackets.h"

namespace {

std::vector<uint32_t> SizesOf(const ChunkList& chunks) {
  std::vector<uint32_t> sizes;
  for (const ByteBuffer& chunk : chunks) sizes.push_back(chunk.Size());
  return sizes;
}

std::vector<uint8_t> Joined(const ChunkList& chunks) {
  std::vector<uint8_t> bytes;
  for (const ByteBuffer& chunk : chunks) bytes.insert(bytes.end(), chunk.Data(), chunk.Data() + chunk.Size());
  return bytes;
}

struct ChunkCase {
  uint32_t recordSize;
  std::vector<uint32_t> chunkSizes;
};

class ChunkingTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkingTest, RecordIsCutIntoFullChunksAndARemainder) {
  RefPtr<CPacket> packet = MakePacketOfLength(GetParam().recordSize - 8, 3);
  ChunkList chunks;
  ASSERT_TRUE(AppendRecordChunks(*packet, StreamRecord::kChunkSize, chunks));
  EXPECT_EQ(GetParam().chunkSizes, SizesOf(chunks));
  EXPECT_EQ(RecordOf(*packet), Joined(chunks));
}

constexpr uint32_t C = 10240;
std::vector<uint32_t> Full(int n, uint32_t last) {
  std::vector<uint32_t> sizes(n, C);
  // A record that ends on a chunk boundary leaves no empty chunk behind: Full(2, 0) is two chunks
  // of 10240, and Full(2, 1) adds one of a single byte.
  if (last) sizes.push_back(last);
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheChunkSize, ChunkingTest,
    ::testing::Values(ChunkCase{49, {49}}, ChunkCase{C - 1, {C - 1}}, ChunkCase{C, {C}},
                      ChunkCase{C + 1, Full(1, 1)}, ChunkCase{2 * C, Full(2, 0)},
                      ChunkCase{2 * C + 1, Full(2, 1)}, ChunkCase{9 * C + 1, Full(9, 1)},
                      ChunkCase{9 * C + 4321, Full(9, 4321)},
                      ChunkCase{9 * C + C - 1, Full(9, C - 1)}));

TEST(Chunking, AppendsAfterWhatTheListHolds) {
  RefPtr<CPacket> a = MakePacketOfLength(C, 1);
  RefPtr<CPacket> b = MakePacketOfLength(50, 2);
  ChunkList chunks;
  ASSERT_TRUE(AppendRecordChunks(*a, StreamRecord::kChunkSize, chunks));
  ASSERT_TRUE(AppendRecordChunks(*b, StreamRecord::kChunkSize, chunks));
  std::vector<uint8_t> expected = RecordOf(*a);
  const std::vector<uint8_t> second = RecordOf(*b);
  expected.insert(expected.end(), second.begin(), second.end());
  // The second record starts a chunk of its own and does not fill up the short one before it:
  // 10248 bytes give 10240 and 8, then 50 + 8 give 58.
  EXPECT_EQ((std::vector<uint32_t>{C, 8, 58}), SizesOf(chunks));
  EXPECT_EQ(expected, Joined(chunks));
}

TEST(Chunking, ChunksSmallerThanTheRecordHeaderStillMakeTheRecord) {
  RefPtr<CPacket> packet = MakePacketOfLength(45, 9);
  ChunkList chunks;
  // The 8 header bytes spread over three chunks, and the third also carries the packet's first
  // byte.
  ASSERT_TRUE(AppendRecordChunks(*packet, 3, chunks));
  EXPECT_EQ(18u, chunks.size());  // 53 bytes in threes
  EXPECT_EQ(2u, chunks.back().Size());
  EXPECT_EQ(RecordOf(*packet), Joined(chunks));
}

TEST(Chunking, RefusesAChunkSizeThatIsNotPositive) {
  RefPtr<CPacket> packet = MakePacketOfLength(45);
  ChunkList chunks;
  EXPECT_FALSE(AppendRecordChunks(*packet, 0, chunks));
  EXPECT_FALSE(AppendRecordChunks(*packet, -1, chunks));
  EXPECT_TRUE(chunks.empty());
}

}  // namespace
