/*
 * Checks how a byte stream is cut back into records, each made of four tag bytes, a 4-byte
 * little-endian length and a body. A test hands the reader a block with SetInput and calls Next
 * until it stops returning RECORD; Feeder does this for a whole stream cut into equal blocks. The
 * reader carries partly read headers and bodies from one block to the next, which is why many
 * tests repeat the same stream with different block sizes. The remaining tests cover length
 * limits, reuse of the body buffer and recovery after noise, a broken length or Reset.
 */
#include "buffer/CStreamRecordReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestPackets.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Builds a header on its own, so a test can declare a length that does not match the bytes that
// follow. The low byte goes first: 52428801 is 0x03200001 and is written as 01 00 20 03.
Bytes Header(uint32_t length) {
  return {'T', 'q', '8', 'R', static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
}

// Feeds `stream` in blocks of `blockSize` bytes and collects every record.
struct Feeder {
  Feeder() = default;
  Feeder(uint32_t maxLength, CStreamRecordReader::Oversize oversize) : reader(maxLength, oversize) {}

  CStreamRecordReader reader;
  std::vector<Bytes> records;
  int broken = 0;
  int tooLong = 0;
  // Sampled after each call of Next, so a large buffer is noticed even if a later call replaces or
  // frees it.
  int32_t largestCapacity = 0;

  // The last block may be shorter: 10 bytes in blocks of 4 are fed as 4, 4 and 2. Each block is
  // drained before the next SetInput. The blocks point into the stream, which therefore has to
  // outlive the call.
  void Feed(const Bytes& stream, size_t blockSize) {
    for (size_t at = 0; at < stream.size(); at += blockSize) {
      const size_t size = std::min(blockSize, stream.size() - at);
      reader.SetInput(stream.data() + at, static_cast<uint32_t>(size));
      for (;;) {
        const uint8_t* record = nullptr;
        uint32_t length = 0;
        CStreamRecordReader::Result result = reader.Next(&record, &length);
        largestCapacity = std::max(largestCapacity, reader.BodyCapacity());
        if (result == CStreamRecordReader::RECORD) {
          // Copied at once, because the record points into the reader's body buffer and the next
          // record may overwrite it.
          records.emplace_back(record, record + length);
          continue;
        }
        if (result == CStreamRecordReader::BROKEN) ++broken;
        if (result == CStreamRecordReader::TOO_LONG) ++tooLong;
        // Leaves only the loop over the current block. After BROKEN or TOO_LONG the following
        // blocks are still fed, so the counters can exceed one.
        break;
      }
    }
  }
};

TEST(CStreamRecordReader, OneBytePerBlockYieldsTheRecordAfterItsLastByte) {
  RefPtr<CPacket> packet = MakePacketOfLength(60, 5);
  const Bytes stream = RecordOf(*packet);
  CStreamRecordReader reader;
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  // Stops one byte short of the end; the last byte is fed separately because it alone may complete
  // the record.
  for (size_t i = 0; i + 1 < stream.size(); ++i) {
    reader.SetInput(&stream[i], 1);
    ASSERT_EQ(CStreamRecordReader::NEED_INPUT, reader.Next(&record, &length)) << "byte " << i;
  }
  reader.SetInput(&stream.back(), 1);
  ASSERT_EQ(CStreamRecordReader::RECORD, reader.Next(&record, &length));
  EXPECT_EQ(BytesOf(*packet), Bytes(record, record + length));
  // The record is handed out once; a further call without new input does not repeat it.
  EXPECT_EQ(CStreamRecordReader::NEED_INPUT, reader.Next(&record, &length));
}

TEST(CStreamRecordReader, TwoRecordsInOneBlockComeOutOneByOne) {
  RefPtr<CPacket> a = MakePacketOfLength(60, 1);
  RefPtr<CPacket> b = MakePacketOfLength(70, 2);
  const Bytes stream = Concat({RecordOf(*a), RecordOf(*b)});
  CStreamRecordReader reader;
  reader.SetInput(stream.data(), static_cast<uint32_t>(stream.size()));
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(CStreamRecordReader::RECORD, reader.Next(&record, &length));
  EXPECT_EQ(BytesOf(*a), Bytes(record, record + length));
  ASSERT_EQ(CStreamRecordReader::RECORD, reader.Next(&record, &length));
  EXPECT_EQ(BytesOf(*b), Bytes(record, record + length));
  EXPECT_EQ(CStreamRecordReader::NEED_INPUT, reader.Next(&record, &length));
}

TEST(CStreamRecordReader, KeepsItsBodyBufferForRecordsOfSimilarSize) {
  RefPtr<CPacket> a = MakePacketOfLength(600, 1);
  RefPtr<CPacket> b = MakePacketOfLength(500, 2);
  const Bytes stream = Concat({RecordOf(*a), RecordOf(*b)});
  CStreamRecordReader reader;
  reader.SetInput(stream.data(), static_cast<uint32_t>(stream.size()));
  const uint8_t* first = nullptr;
  const uint8_t* second = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(CStreamRecordReader::RECORD, reader.Next(&first, &length));
  ASSERT_EQ(CStreamRecordReader::RECORD, reader.Next(&second, &length));
  // Equal pointers prove the reuse. They also mean that the first record's bytes are gone by now,
  // so only the second is compared.
  EXPECT_EQ(first, second);
  EXPECT_EQ(BytesOf(*b), Bytes(second, second + length));
}

// The body buffer is kept while it holds the next record and is less than
// sixteen times its size; otherwise it is made anew, of the record's size.
TEST(CStreamRecordReader, ReplacesABodyBufferTooSmallOrSixteenTimesTooLarge) {
  struct Case {
    uint32_t first;
    uint32_t second;
    int32_t capacity;  // after the second record
  };
  // 16 * 41 is 656, so 655 and 656 lie on either side of the replacement limit.
  const Case cases[] = {
      {600, 500, 600},  // similar size: kept
      {655, 41, 655},   // just under sixteen times: kept
      {656, 41, 41},    // sixteen times: replaced
      {41, 600, 600},   // too small: replaced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    RefPtr<CPacket> a = MakePacketOfLength(c.first, 1);
    RefPtr<CPacket> b = MakePacketOfLength(c.second, 2);
    Feeder feeder;
    feeder.Feed(Concat({RecordOf(*a), RecordOf(*b)}), 4096);
    ASSERT_EQ(2u, feeder.records.size());
    EXPECT_EQ(BytesOf(*b), feeder.records[1]);
    EXPECT_EQ(c.capacity, feeder.reader.BodyCapacity());
  }
}

struct NoiseCase {
  const char* name;
  Bytes noise;
};

// Combines every kind of noise with every block size, 12 * 7 = 84 cases.
class ResynchronisationTest
    : public ::testing::TestWithParam<std::tuple<NoiseCase, size_t>> {};

// Bytes before a record that are no record are skipped, however the stream is cut.
TEST_P(ResynchronisationTest, RecordAfterNoiseIsFound) {
  const NoiseCase& noise = std::get<0>(GetParam());
  RefPtr<CPacket> packet = MakePacketOfLength(64, 7);
  RefPtr<CPacket> next = MakePacketOfLength(41, 8);
  const Bytes stream = Concat({noise.noise, RecordOf(*packet), RecordOf(*next)});
  Feeder feeder;
  feeder.Feed(stream, std::get<1>(GetParam()));
  // Noise, including a header with a bad but non-negative length, is skipped silently and never
  // reported as BROKEN.
  EXPECT_EQ(0, feeder.broken);
  ASSERT_EQ(2u, feeder.records.size());
  EXPECT_EQ(BytesOf(*packet), feeder.records[0]);
  // The second record shows that the reader is back in step and took no bytes beyond the first
  // one.
  EXPECT_EQ(BytesOf(*next), feeder.records[1]);
}

// The noises aim at places where a search can lose the real tag. "abcdefTq" and "abcdeTq8" fill
// exactly one 8-byte header and end in a partial tag that the record's own tag then interrupts. In
// "Tq8RTq8R" the second tag is read as a length, 0x52387154, which is above the limit; the search
// must resume inside the rejected header, not after it. Lengths 39 and 52428801 are one step
// outside the accepted range of 40 to 52428800.
INSTANTIATE_TEST_SUITE_P(
    NoiseAndBlockSizes, ResynchronisationTest,
    ::testing::Combine(
        ::testing::Values(NoiseCase{"None", {}}, NoiseCase{"OneByte", Text("x")},
                          NoiseCase{"Garbage", Text("garbage bytes")},
                          NoiseCase{"TagStartThenOther", Text("TqXY")},
                          NoiseCase{"TagStartAtHeaderEnd", Text("abcdefTq")},
                          NoiseCase{"ThreeTagBytesAtHeaderEnd", Text("abcdeTq8")},
                          NoiseCase{"RepeatedTagStarts", Text("TTqTq8")},
                          NoiseCase{"TagStartsAcrossBlocks", Text("abcdefgTqxTq8zz")},
                          NoiseCase{"LengthTooShort", Concat({Header(39), Text("junk")})},
                          NoiseCase{"LengthZero", Header(0)},
                          NoiseCase{"LengthAboveLimit", Header(52428801)},
                          NoiseCase{"TagInsideBadHeader", Concat({Text("Tq8R"), Text("Tq8R")})}),
        ::testing::Values(1, 2, 3, 5, 8, 9, 4096)),
    [](const ::testing::TestParamInfo<std::tuple<NoiseCase, size_t>>& param) {
      return std::string(std::get<0>(param.param).name) + "_" +
             std::to_string(std::get<1>(param.param));
    });

TEST(CStreamRecordReader, LengthOfFortyAndOfTheLimitAreAccepted) {
  RefPtr<CPacket> packet = MakePacketOfLength(41);
  // Forty equal bytes are no packet, yet they come out as a record: the reader checks the tag and
  // the length, not the content.
  const Bytes body(40, 0x5A);
  Feeder feeder;
  feeder.Feed(Concat({Header(40), body, RecordOf(*packet)}), 4096);
  ASSERT_EQ(2u, feeder.records.size());
  EXPECT_EQ(body, feeder.records[0]);
  EXPECT_EQ(BytesOf(*packet), feeder.records[1]);

  // A header of the largest length is taken: the record after it is read
  // as part of that body, not found on its own.
  Feeder largest;
  largest.Feed(Concat({Header(52428800), RecordOf(*packet)}), 4096);
  EXPECT_EQ(0, largest.broken);
  EXPECT_TRUE(largest.records.empty());
  // The whole declared length is reserved as soon as the header is read, although only the 49
  // bytes of the following record have arrived.
  EXPECT_EQ(52428800, largest.reader.BodyCapacity());
}

// A bounded reader never allocates what a longer record declares: it skips
// the record unread (a record header inside it included) or refuses it.
class BoundedReaderTest : public ::testing::TestWithParam<size_t> {};

TEST_P(BoundedReaderTest, ALongerRecordIsSkippedOrRefusedWithoutItsBody) {
  constexpr uint32_t kBound = 1000;
  RefPtr<CPacket> first = MakePacketOfLength(60, 1);
  // Exactly as long as the bound, which is therefore inclusive.
  RefPtr<CPacket> last = MakePacketOfLength(kBound, 2);
  RefPtr<CPacket> hidden = MakePacketOfLength(50, 3);
  // The body starts with a complete record that would fit the bound. A reader that searched for
  // tags instead of counting off the declared 200058 bytes would return it as an extra record.
  Bytes longBody = Concat({RecordOf(*hidden), Bytes(200000, 'x')});
  const Bytes stream =
      Concat({RecordOf(*first), Header(static_cast<uint32_t>(longBody.size())), longBody, RecordOf(*last)});

  Feeder skipping(kBound, CStreamRecordReader::Oversize::kSkip);
  skipping.Feed(stream, GetParam());
  ASSERT_EQ(2u, skipping.records.size());
  EXPECT_EQ(BytesOf(*first), skipping.records[0]);
  EXPECT_EQ(BytesOf(*last), skipping.records[1]);
  EXPECT_EQ(0, skipping.broken);
  EXPECT_LE(skipping.largestCapacity, static_cast<int32_t>(kBound));

  Feeder refusing(kBound, CStreamRecordReader::Oversize::kRefuse);
  // The stream ends with the header, so the refusal has to come from the declared length alone,
  // before any body byte.
  refusing.Feed(Concat({RecordOf(*first), Header(StreamRecord::kMaxLength)}), GetParam());
  ASSERT_EQ(1u, refusing.records.size());
  EXPECT_EQ(1, refusing.tooLong);
  EXPECT_EQ(0, refusing.reader.BodyCapacity());  // reset
  EXPECT_LE(refusing.largestCapacity, static_cast<int32_t>(kBound));
}

// 1 << 20 exceeds the 201142 bytes of the stream to be skipped, so there everything arrives in one
// block; with 1 and 7 the skipping has to continue over many blocks.
INSTANTIATE_TEST_SUITE_P(BlockSizes, BoundedReaderTest, ::testing::Values(1, 7, 4096, 1 << 20));

TEST(CStreamRecordReader, NegativeLengthBreaksTheStreamAndResetsTheReader) {
  RefPtr<CPacket> packet = MakePacketOfLength(50, 4);
  // The smallest and the largest value with the top bit set, -2147483648 and -1 as signed 32-bit
  // numbers. Unlike a positive length above the limit, which is skipped as noise, these end the
  // stream with BROKEN.
  for (uint32_t length : {0x80000000u, 0xFFFFFFFFu}) {
    const Bytes stream = Concat({Header(length), RecordOf(*packet)});
    CStreamRecordReader reader;
    reader.SetInput(stream.data(), static_cast<uint32_t>(stream.size()));
    const uint8_t* record = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(CStreamRecordReader::BROKEN, reader.Next(&record, &size));
    // The rest of the input is dropped; the next block starts afresh.
    EXPECT_EQ(CStreamRecordReader::NEED_INPUT, reader.Next(&record, &size));
    const Bytes again = RecordOf(*packet);
    reader.SetInput(again.data(), static_cast<uint32_t>(again.size()));
    ASSERT_EQ(CStreamRecordReader::RECORD, reader.Next(&record, &size));
    EXPECT_EQ(BytesOf(*packet), Bytes(record, record + size));
  }
}

TEST(CStreamRecordReader, ResetDropsAHalfReadRecord) {
  RefPtr<CPacket> a = MakePacketOfLength(80, 1);
  RefPtr<CPacket> b = MakePacketOfLength(60, 2);
  const Bytes first = RecordOf(*a);
  CStreamRecordReader reader;
  // 30 bytes are the 8-byte header and 22 of the 80 body bytes. Without the Reset below, the first
  // 58 bytes of the second record would be taken as the rest of this body.
  reader.SetInput(first.data(), 30);
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(CStreamRecordReader::NEED_INPUT, reader.Next(&record, &length));
  reader.Reset();
  const Bytes second = RecordOf(*b);
  reader.SetInput(second.data(), static_cast<uint32_t>(second.size()));
  ASSERT_EQ(CStreamRecordReader::RECORD, reader.Next(&record, &length));
  EXPECT_EQ(BytesOf(*b), Bytes(record, record + length));
}

TEST(CStreamRecordReader, EmptyOrNullInputNeedsMore) {
  CStreamRecordReader reader;
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(CStreamRecordReader::NEED_INPUT, reader.Next(&record, &length));
  // A null block counts as empty, whatever size is given with it.
  reader.SetInput(nullptr, 100);
  EXPECT_EQ(CStreamRecordReader::NEED_INPUT, reader.Next(&record, &length));
}

}  // namespace
