// A peer's Close waits for that peer's event running on another thread. The
// strategy must never close a peer while holding the lock that such an event
// is waiting for: each case here would deadlock (and fail on the peer's
// bounded Close) if it did.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>

#include "StrategyFixture.h"

namespace {

struct CloseCase {
  const char* name;
  // Makes the strategy close `busy`, whose event is running meanwhile.
  std::function<void(CMSStrategy&, FakeNetPeer& busy, FakeNetPeer& other)> close;
  bool sessionTold;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class StrategyLockOrderTest : public StrategyTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(StrategyLockOrderTest, ClosesOutsideTheLockThatEventsTake) {
  const CloseCase& c = GetParam();
  FakeNetPeer& busy = AddPeer();
  FakeNetPeer& other = AddPeer();
  // An event of `busy` that reaches into the strategy once Close has begun.
  // The RemoveTrans case delivers a second event meanwhile, on this thread.
  busy.AllowOverlappingEvents();
  busy.BeforeNextEvent([&] { busy.WaitCloseEntered(); });
  std::thread event([&] { busy.FireSent(1); });
  ASSERT_TRUE(busy.WaitInEvent());
  c.close(*m_strategy, busy, other);
  event.join();
  EXPECT_FALSE(busy.CloseTimedOut());
  EXPECT_EQ(1, busy.Count("Close"));
  EXPECT_EQ(1, busy.Count("Delete"));
  EXPECT_EQ(c.sessionTold ? 1 : 0, m_app.LinkClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Strategy, StrategyLockOrderTest,
    ::testing::Values(
        CloseCase{"Stop", [](CMSStrategy& s, FakeNetPeer&, FakeNetPeer&) { s.Stop(); }, false},
        // `busy` was added first, so it is not the last connection: swap roles.
        CloseCase{"RemoveLink",
                  [](CMSStrategy& s, FakeNetPeer&, FakeNetPeer& other) {
                    s.RemoveLink();  // the second connection
                    s.RemoveLink();  // then the busy one
                    EXPECT_EQ(1, other.Count("Close"));
                  },
                  false},
        // The peer reports its end on a second thread while the first event runs.
        CloseCase{"RemoveTrans", [](CMSStrategy&, FakeNetPeer& busy, FakeNetPeer&) { busy.FireClose(0); }, true},
        // The first packet goes to the first connection, the busy one, which refuses it.
        CloseCase{"RefusedChunk",
                  [](CMSStrategy& s, FakeNetPeer& busy, FakeNetPeer&) {
                    busy.SetSendAccepted(false);
                    RefPtr<CPacket> first = KeyFrame(0);
                    s.PushPacket(first.Get());
                  },
                  true}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.name); });

}  // namespace
