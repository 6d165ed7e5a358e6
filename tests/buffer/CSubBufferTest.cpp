/*
 * Checks a queue that turns each packet into a record and hands the record out in chunks of at
 * most 10240 bytes. PutPacket adds all chunks of a record, PopChunk removes them in order, and an
 * empty chunk means that the queue is empty.
 */
#include "buffer/CSubBuffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestPackets.h"

namespace {

TEST(CSubBuffer, RecordOneByteOverTheChunkSizeMakesTwoChunks) {
  CSubBuffer buffer;
  // The record adds an 8-byte header to the packet: 10233 + 8 = 10241 bytes, one more than a chunk
  // holds.
  RefPtr<CPacket> packet = MakePacketOfLength(10240 + 1 - 8, 4);
  EXPECT_EQ(0, buffer.PutPacket(packet.Get()));
  ByteBuffer first = buffer.PopChunk();
  ByteBuffer second = buffer.PopChunk();
  ASSERT_EQ(10240u, first.Size());
  ASSERT_EQ(1u, second.Size());
  std::vector<uint8_t> joined(first.Data(), first.Data() + first.Size());
  joined.push_back(second.Data()[0]);
  EXPECT_EQ(RecordOf(*packet), joined);
  EXPECT_EQ(0u, buffer.PopChunk().Size());
  EXPECT_EQ(1, RefCountOf(*packet)) << "the caller keeps its reference, the buffer none";
}

TEST(CSubBuffer, EmptyQueueAndNullPacketGiveNothing) {
  CSubBuffer buffer;
  EXPECT_EQ(0u, buffer.PopChunk().Size());
  // A null packet returns 0, just as a stored one does, but queues nothing.
  EXPECT_EQ(0, buffer.PutPacket(nullptr));
  EXPECT_EQ(0u, buffer.PopChunk().Size());
}

TEST(CSubBuffer, DestroyedWithChunksQueued) {
  CSubBuffer buffer;
  RefPtr<CPacket> packet = MakePacketOfLength(30000);
  EXPECT_EQ(0, buffer.PutPacket(packet.Get()));
}

// Records put from two threads come out whole: the chunks of one record are
// never interleaved with those of another.
TEST(CSubBuffer, RecordsFromSeveralThreadsStayWhole) {
  CSubBuffer buffer;
  constexpr int kPerThread = 50;
  auto putter = [&buffer](uint8_t seed) {
    RefPtr<CPacket> packet = MakePacketOfLength(3 * 10240 + 17, seed);
    for (int i = 0; i < kPerThread; ++i) buffer.PutPacket(packet.Get());
  };
  std::thread a(putter, 1);
  std::thread b(putter, 2);
  a.join();
  b.join();
  const std::vector<uint8_t> recordA = RecordOf(*MakePacketOfLength(3 * 10240 + 17, 1));
  const std::vector<uint8_t> recordB = RecordOf(*MakePacketOfLength(3 * 10240 + 17, 2));
  for (int r = 0; r < 2 * kPerThread; ++r) {
    std::vector<uint8_t> record;
    // 3 * 10240 + 17 plus the 8-byte header is three full chunks and one of 25 bytes. Taking four
    // at a time gives a whole record only if no other thread's chunk came between.
    for (int c = 0; c < 4; ++c) {
      ByteBuffer chunk = buffer.PopChunk();
      ASSERT_NE(0u, chunk.Size());
      record.insert(record.end(), chunk.Data(), chunk.Data() + chunk.Size());
    }
    EXPECT_TRUE(record == recordA || record == recordB) << "record " << r;
  }
  EXPECT_EQ(0u, buffer.PopChunk().Size());
}

}  // namespace
