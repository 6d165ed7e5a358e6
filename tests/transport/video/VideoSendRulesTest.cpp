#include "transport/VideoSendRules.h"

#include <gtest/gtest.h>

#include <vector>

using namespace VideoSendRules;

namespace {

TEST(VideoSendRules, NetCapacityTruncatesEachEstimateThenTakesFourFifths) {
  struct Case {
    std::vector<float> estimates;
    uint32_t capacity;
  };
  const Case cases[] = {
      {{100.7f, 50.2f}, 120},  // 100 + 50, times 0.8
      {{}, 0},                 // no connection
      {{131072.0f}, 104857},   // a fresh estimate: 104857.6 truncated
      {{9.99f}, 7},
      {{2147483647.0f, 2147483647.0f, 2147483647.0f}, UINT32_MAX},  // saturates, never wraps
  };
  for (const Case& c : cases) {
    int64_t sum = 0;
    for (float e : c.estimates) sum += TruncatedEstimate(e);
    EXPECT_EQ(c.capacity, NetCapacity(sum)) << c.estimates.size();
  }
}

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

TEST(VideoSendRules, RoundRobinAdvancesBeforeItTests) {
  uint32_t cursor = 0;
  auto all = [](size_t) { return true; };
  EXPECT_EQ(1, PickIdle(&cursor, 2, all));  // the first packet goes to the second connection
  EXPECT_EQ(0, PickIdle(&cursor, 2, all));
  EXPECT_EQ(1, PickIdle(&cursor, 2, all));

  std::vector<int> asked;
  cursor = 1;
  EXPECT_EQ(-1, PickIdle(&cursor, 3, [&](size_t i) {
              asked.push_back(static_cast<int>(i));
              return false;
            }));
  EXPECT_EQ((std::vector<int>{2, 0, 1}), asked);  // each one once
  EXPECT_EQ(1u, cursor);

  cursor = 0;
  EXPECT_EQ(-1, PickIdle(&cursor, 0, all));
  EXPECT_EQ(0u, cursor);

  cursor = 7;  // left beyond the end by removals
  EXPECT_EQ(0, PickIdle(&cursor, 2, all));
  cursor = 5;
  EXPECT_EQ(2, PickIdle(&cursor, 3, [](size_t i) { return i == 2; }));
}

}  // namespace
