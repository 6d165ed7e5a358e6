/*
 * Runs tables of inputs and expected results through the functions that decide how much video to
 * send and what to keep buffered. The rows sit on both sides of a limit, so an off-by-one or a
 * 32-bit overflow changes a result, and a failure prints the inputs of its row.
 */
#include "transport/VideoSendRules.h"

#include <gtest/gtest.h>

using namespace VideoSendRules;

namespace {

// The result is rounded down: 131072 * 4 / 5 is 104857.6 and gives 104857. The last row would be
// about 5.15 billion, more than 32 bits hold.
TEST(VideoSendRules, NetCapacityTakesFourFifthsOfTheLinksEstimate) {
  struct Case {
    int64_t estimate;
    uint32_t capacity;
  };
  const Case cases[] = {
      {150, 120},
      {0, 0},  // not measured
      {131072, 104857},
      {9, 7},
      {3 * int64_t{INT32_MAX}, UINT32_MAX},  // saturates, never wraps
  };
  for (const Case& c : cases) EXPECT_EQ(c.capacity, NetCapacity(c.estimate)) << c.estimate;
}

// A pass starts only above capacity + capacity / 8, but its target is the excess over the capacity
// itself: 136 against 120 passes the bound of 135 and gives 16, not 1.
TEST(VideoSendRules, FlowCtrlStartsAboveCapacityPlusAnEighth) {
  struct Case {
    uint32_t sendBufLen;
    uint32_t netCapacity;
    bool reduce;
    uint32_t target;
  };
  const Case cases[] = {
      {135, 120, false, 0},  // 120 + 15
      {136, 120, true, 16},
      {0, 0, false, 0},
      {1, 0, true, 1},  // no connection: any byte starts a pass
      {0xFFFFFFFFu, 0, true, 0xFFFFFFFFu},
      {0xF0000001u, 0xF0000000u, false, 0},  // the bound does not wrap at 32 bits
      {0x90000000u, 0x80000000u, false, 0},
      {0x90000001u, 0x80000000u, true, 0x10000001u},
  };
  for (const Case& c : cases) {
    const FlowCtrlChoice choice = ChooseFlowCtrl(c.sendBufLen, c.netCapacity);
    EXPECT_EQ(c.reduce, choice.bReduce) << c.sendBufLen << " / " << c.netCapacity;
    EXPECT_EQ(c.target, choice.dwFlowCtrlSize) << c.sendBufLen << " / " << c.netCapacity;
  }
}

TEST(VideoSendRules, ReductionLevelsRunFromFourToOne) {
  EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), std::vector<int>(std::begin(kReduceLevels), std::end(kReduceLevels)));
}

// A held area wins whatever its number. Otherwise GopSeq 0 restarts, and only then is the number
// compared with the lowest one.
TEST(VideoSendRules, GopAreaChoice) {
  struct Case {
    uint32_t gopSeq;
    bool held;
    bool empty;
    uint32_t lowest;
    GopAction action;
  };
  const Case cases[] = {
      {100, true, false, 100, GopAction::kUse},
      {0, true, false, 0, GopAction::kUse},        // Init's area takes GopSeq 0
      {0, false, false, 100, GopAction::kRestart},  // numbering started over
      {0, false, true, 0, GopAction::kRestart},
      {50, false, false, 100, GopAction::kRefuse},  // older than every buffered GOP
      {300, false, false, 100, GopAction::kCreate},
      {7, false, true, 0, GopAction::kCreate},  // no area at all: taken, not refused
      {0xFFFFFFFFu, false, false, 1, GopAction::kCreate},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.action, ChooseGopArea(c.gopSeq, c.held, c.empty, c.lowest)) << c.gopSeq << " " << c.lowest;
}

// Above ten areas the surplus goes, so 12 lose 2. From six to ten, one goes, and only if the
// oldest is empty.
TEST(VideoSendRules, GopAreasPrunedBeforeANewOneIsFiled) {
  // {count held, oldest empty} -> areas removed
  struct Case {
    size_t count;
    bool oldestEmpty;
    size_t pruned;
  };
  const Case cases[] = {
      {0, true, 0},   {5, true, 0},    {5, false, 0},  {6, true, 1},   {6, false, 0},
      {10, true, 1},  {10, false, 0},  {11, false, 1}, {11, true, 1},  {12, false, 2},
      {20, true, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.pruned, GopAreasToPrune(c.count, c.oldestEmpty)) << c.count << " " << c.oldestEmpty;
}

}  // namespace
