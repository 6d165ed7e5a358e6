#pragma once
#include <gtest/gtest.h>

#include <deque>

#include "FakeNetPeer.h"
#include "VideoTestSupport.h"
#include "transport/CMSStrategy.h"

// A strategy with a simulated clock, a recording session and recording peers.
class StrategyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strategy = RefPtr<CMSStrategy>::Adopt(
        new CMSStrategy(&m_key, &m_app, [this] { return m_nowMs; }, Hooks()));
    ASSERT_TRUE(m_strategy->Init());
  }
  void TearDown() override {
    m_strategy->Stop();
    m_strategy.Reset();
  }

  static VideoPeerHooks Hooks() {
    VideoPeerHooks hooks;
    hooks.deletePeer = &FakeNetPeer::Delete;
    hooks.probe = nullptr;  // the peers' Sent tells what they carried
    hooks.wake = [](CMSStrategy&, uint32_t) {};  // time passes when a test says so
    return hooks;
  }
  FakeNetPeer& AddPeer() {
    m_peers.emplace_back();
    EXPECT_TRUE(m_strategy->AddLink(&m_key, &m_peers.back()));
    return m_peers.back();
  }
  void Push(const RefPtr<CPacket>& packet) { m_strategy->PushPacket(packet.Get()); }
  int32_t Buffered() {
    int32_t capacity = 0, buffered = 0;
    m_strategy->GetStat(&capacity, &buffered);
    return buffered;
  }
  int32_t Capacity() {
    int32_t capacity = 0, buffered = 0;
    m_strategy->GetStat(&capacity, &buffered);
    return capacity;
  }
  // Acknowledges every block the peer takes until it stops sending.
  void Drain(FakeNetPeer& peer) {
    size_t acked = 0;
    while (peer.Sent().size() > acked) {
      acked = peer.Sent().size();
      peer.AckLast();
    }
  }

  uint32_t m_nowMs = 1;
  LinkKey m_key{0x12, 0x34, 5};
  RecordingApp m_app;
  std::deque<FakeNetPeer> m_peers;  // addresses stay put
  RefPtr<CMSStrategy> m_strategy;
};
