// Merging a link's parallel connections back into SequenceNumber order.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "LinkStats.h"

using namespace mediaserver;

namespace {

struct Step {
  char connection;  // 'A' or 'B'; lower case closes that connection
  uint16_t seq = 0;
  uint64_t nowMs = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<uint16_t> merged;  // in the order given out, before the final flush
  uint64_t gaps;
  uint64_t late;
  uint64_t duplicates;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// failed cases then show their name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FrameMergerTest : public ::testing::TestWithParam<Case> {};

TEST_P(FrameMergerTest, GivesFramesOutInOrder) {
  const Case& c = GetParam();
  // At most 4 frames wait, each for at most 2000 ms; the cases count on both limits.
  CFrameMerger merger(4, 2000);
  merger.AddConnection('A');
  merger.AddConnection('B');
  std::vector<MergedFrame> out;
  int64_t lastSeq = INT64_MIN;
  for (const Step& step : c.steps) {
    // Lower case sorts after upper case in ASCII, and 'b' - 'a' + 'A' gives 'B', the id the
    // connection was added under.
    if (step.connection >= 'a') {
      merger.CloseConnection(static_cast<uint32_t>(step.connection - 'a' + 'A'), &out);
      continue;
    }
    MergedFrame frame;
    frame.wSeq = step.seq;
    frame.data = {static_cast<uint8_t>(step.seq)};
    merger.Add(static_cast<uint32_t>(step.connection), frame, step.nowMs, &out);
  }
  std::vector<uint16_t> merged;
  for (const MergedFrame& frame : out) {
    merged.push_back(frame.wSeq);
    EXPECT_GT(frame.qwSeq, lastSeq) << c.name;  // extended numbers rise across the wrap
    lastSeq = frame.qwSeq;
  }
  EXPECT_EQ(c.merged, merged) << c.name;
  EXPECT_EQ(c.gaps, merger.Gaps()) << c.name;
  EXPECT_EQ(c.late, merger.Late()) << c.name;
  EXPECT_EQ(c.duplicates, merger.Duplicates()) << c.name;
}

// Numbers rise on each connection here, so a frame leaves once its predecessor is out or no open
// connection can still bring one. With A at 1004 and B at 1005, 1003 can no longer come and counts
// as a gap. A number already given out counts as late, even when it is a repeat; a repeat of a
// frame still waiting counts as a duplicate.
const Case kCases[] = {
    {"one connection in order, the other closed",
     {{'b'}, {'A', 1001}, {'A', 1002}, {'A', 1003}},
     {1001, 1002, 1003}, 0, 0, 0},
    {"a frame waits while the other connection has carried nothing",
     {{'A', 1001}, {'A', 1003}},
     {}, 0, 0, 0},
    {"arrival order is not frame order",
     {{'A', 1001}, {'A', 1003}, {'B', 1002}},
     {1001, 1002, 1003}, 0, 0, 0},
    {"16-bit wrap across two connections",
     {{'A', 65534}, {'A', 0}, {'B', 65535}, {'B', 1}, {'A', 2}},
     {65534, 65535, 0, 1, 2}, 0, 0, 0},
    {"a number no connection can still bring is a gap",
     {{'A', 1001}, {'A', 1004}, {'B', 1002}, {'B', 1005}},
     {1001, 1002, 1004, 1005}, 1, 0, 0},
    {"closing the empty connection lets the frames go",
     {{'A', 1001}, {'A', 1002}, {'b'}},
     {1001, 1002}, 0, 0, 0},
    {"a frame that waited too long goes without its predecessor",
     {{'A', 1001, 0}, {'B', 1003, 0}, {'B', 1004, 2500}},
     {1001, 1003, 1004}, 1, 0, 0},
    {"more than four waiting frames release the oldest; its predecessor is late",
     {{'A', 1002}, {'A', 1003}, {'A', 1004}, {'A', 1005}, {'A', 1006}, {'B', 1001}},
     {1002, 1003, 1004, 1005, 1006}, 0, 1, 0},
    {"the same number twice",
     {{'b'}, {'A', 1001}, {'A', 1001}, {'A', 1002}},
     {1001, 1002}, 0, 1, 0},
    {"a duplicate of a waiting frame",
     {{'A', 1005}, {'B', 1005}},
     {1005}, 0, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrameMergerTest, ::testing::ValuesIn(kCases));

// Connection 2 brings nothing, so both frames wait; Flush gives them out by number without waiting
// for 11.
TEST(FrameMerger, FlushGivesOutWhatWaits) {
  CFrameMerger merger;
  merger.AddConnection(1);
  merger.AddConnection(2);
  std::vector<MergedFrame> out;
  MergedFrame a;
  a.wSeq = 10;
  MergedFrame b;
  b.wSeq = 12;
  merger.Add(1, b, 0, &out);
  merger.Add(1, a, 0, &out);  // out of order on one connection
  EXPECT_TRUE(out.empty());
  merger.Flush(&out);
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(10, out[0].wSeq);
  EXPECT_EQ(12, out[1].wSeq);
}

// The gap is counted within the one connection: 103 after 100 skips 101 and 102, which makes 2.
// Then 102 after 103 is out of order.
TEST(FrameMerger, ConnectionGapsAndOrder) {
  CFrameMerger merger;
  merger.AddConnection(1);
  std::vector<MergedFrame> out;
  MergedFrame f;
  f.wSeq = 100;
  EXPECT_EQ(0u, merger.Add(1, f, 0, &out).qwConnGap);
  f.wSeq = 103;
  const CFrameMerger::AddResult skip = merger.Add(1, f, 0, &out);
  EXPECT_EQ(2u, skip.qwConnGap);
  EXPECT_FALSE(skip.bOutOfOrder);
  f.wSeq = 102;
  EXPECT_TRUE(merger.Add(1, f, 0, &out).bOutOfOrder);
}

// Age is the time passed since the first frame less the media time passed: (240 - 100) - (5080 -
// 5000) = 60. The second clock's timestamps move by 0x20 modulo 2^32, as does the time, so the age
// stays 0.
TEST(FrameAge, RelativeToTheFirstFrame) {
  CAgeClock clock;
  EXPECT_EQ(0, clock.Age(5000, 100));
  EXPECT_EQ(0, clock.Age(5040, 140));    // on time
  EXPECT_EQ(60, clock.Age(5080, 240));   // 60 ms late
  EXPECT_EQ(-100, clock.Age(5120, 120));  // early
  CAgeClock wrap;
  EXPECT_EQ(0, wrap.Age(0xFFFFFFF0u, 0));
  EXPECT_EQ(0, wrap.Age(0x10, 0x20));  // timestamps wrap at 32 bits
}

// At 100000 bytes per second 2000 bytes cost 20000 us, so 5000 us are still owed at 15000.
TEST(ReadPacer, ReadsArePaidForBeforeTheNext) {
  CReadPacer pacer(100000);
  EXPECT_EQ(2000u, pacer.ReadSize(65536));  // 20 ms worth
  EXPECT_EQ(0u, pacer.WaitUs(0));
  pacer.OnRead(2000, 0);
  EXPECT_EQ(20000u, pacer.WaitUs(0));
  EXPECT_EQ(5000u, pacer.WaitUs(15000));
  EXPECT_EQ(0u, pacer.WaitUs(20000));
  pacer.OnRead(1000, 20000);
  EXPECT_EQ(10000u, pacer.WaitUs(20000));
  pacer.OnRead(500, 1000000);  // after an idle second: no credit saved up
  EXPECT_EQ(5000u, pacer.WaitUs(1000000));

  // 20 ms at 1000 bytes per second would be 20 bytes, so the floor of 512 applies; at 100000000 it
  // would be 2000000, so the caller's 65536 caps it.
  EXPECT_EQ(512u, CReadPacer(1000).ReadSize(65536));
  EXPECT_EQ(65536u, CReadPacer(100000000).ReadSize(65536));
  CReadPacer unpaced;
  unpaced.OnRead(1 << 20, 0);
  EXPECT_EQ(0u, unpaced.WaitUs(0));
  EXPECT_EQ(65536u, unpaced.ReadSize(65536));
}

}  // namespace
