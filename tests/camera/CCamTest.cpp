/*
 * Drives a camera between a fake channel and fake receivers. The first receiver to join starts the
 * channel, frames from the channel come out as packets at the receivers, and the last receiver to
 * leave schedules a delayed stop on the timer. Camera and channel hold references to each other,
 * so the camera retires when only the channel's reference is left; a pending stop holds it as
 * well. The fake clock moves as tests run timer rounds, which lets them check when stops and
 * restarts happen.
 */
#include "camera/CCam.h"

#include <gtest/gtest.h>

#include "CamFakes.h"
#include "FakeTimerClock.h"
#include "camera/CTimerThread.h"
#include "platform/SystemInfo.h"

namespace {

const std::vector<uint8_t> kFrame = {1, 2, 3, 4, 5};

// A camera without a manager, its fake channel and a timer that the test
// drives round by round.
class CamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = new CCam(nullptr, &timer);
    channel = new FakeChannel;
    channel->SetSink(camera);  // the channel's reference, as a device binds it
    channel->AddRef();         // the device's own
    camera->SetChannel(channel, CamKey{});
  }
  // Rounds run first because a pending call keeps the camera alive past the client's Release.
  // Tests that let the camera go themselves set it to null, so it is not released twice. The
  // test's own channel reference goes last, as a retiring camera still detaches the channel.
  void TearDown() override {
    for (int i = 0; i < 6; ++i) timer.RunOnce();  // pending calls run and let go
    if (camera) camera->Release();
    channel->Release();
  }
  void RunFor(int seconds) {
    const int64_t until = clock.Now() + seconds;
    while (clock.Now() < until) timer.RunOnce();
  }

  FakeTimerClock clock;
  CTimerThread timer{&clock};
  CCam* camera = nullptr;
  FakeChannel* channel = nullptr;
  FakeRecver first;
  FakeRecver second;
};

TEST_F(CamTest, TheFirstReceiverStartsTheChannelAndAFailedStartIsReportedOnceAndRetried) {
  channel->m_nStartResult = -14;
  // A failed start does not refuse the receiver: it stays on the list, is told the code through
  // its error callback and gets frames once a retry succeeds.
  EXPECT_EQ(camera->AddReceiver(&first), 0);
  EXPECT_EQ(first.Errors(), std::vector<int>{-14});
  EXPECT_EQ(camera->Health().state, CAMERA_STATE_RECONNECTING);
  // Retries go by the tick values handed to OnTick, so the test passes later ticks instead of
  // waiting.
  const uint32_t now = zemrix::TickCount();
  camera->OnTick(now + 600);  // the second attempt fails as well, unreported
  EXPECT_EQ(channel->m_nStarts, 2);

  channel->m_nStartResult = 0;
  camera->OnTick(now + 2000);
  EXPECT_EQ(channel->m_nStarts, 3);
  EXPECT_EQ(camera->AddReceiver(&second), 0);
  EXPECT_EQ(channel->m_nStarts, 3);  // started: no start for the second
  channel->Deliver(0, 0, kFrame);
  EXPECT_EQ(first.PacketCount(), 1u);
  EXPECT_EQ(second.PacketCount(), 1u);
  EXPECT_EQ(first.Errors(), std::vector<int>{-14});
  const CameraHealth health = camera->Health();
  EXPECT_EQ(health.state, CAMERA_STATE_PLAYING);
  EXPECT_EQ(health.recoveries, 1u);
}

TEST_F(CamTest, AFrameDeliveredWhileTheChannelStartsReachesTheFirstReceiver) {
  // The receiver has to be on the list before the channel is started, or a frame that arrives
  // during the start would miss it.
  channel->m_startFrame = kFrame;
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  EXPECT_EQ(first.PacketCount(), 1u);
}

TEST_F(CamTest, PacketsCarryTheFrameAndItsPlaceInTheGop) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  const uint32_t types[] = {1, 1, 0, 2, 1};
  // Type 0 sets the place back to 0 and the other types count on by one. Before the first type 0
  // frame the count begins at 2, hence 2, 3, 0, 1, 2.
  const uint8_t subSeq[] = {2, 3, 0, 1, 2};
  for (uint32_t i = 0; i < 5; ++i) channel->Deliver(types[i], 1000 + 40 * i, kFrame);
  ASSERT_EQ(first.PacketCount(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    CPacket* packet = first.packets[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(packet->GetFrameSeq(), i);
    EXPECT_EQ(packet->GetSubSeqInGop(), subSeq[i]);
    EXPECT_EQ(packet->GetFrameType(), types[i]);
    EXPECT_EQ(packet->GetBitType(), types[i]);
    EXPECT_EQ(packet->GetPayloadType(), 101);
    EXPECT_EQ(packet->GetTimestamp(), 1000 + 40 * i);
    EXPECT_EQ(packet->GetMarker(), 1);
    EXPECT_EQ(packet->GetTotalPacket(), 1);
    EXPECT_EQ(packet->GetPacketSeq(), 0);
    EXPECT_EQ(packet->GetCPacketNum(), 0);
    EXPECT_EQ(packet->GetIsDroppable(), 0);
    uint16_t width = 0, height = 0;
    packet->GetFrameSize(&width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    ASSERT_EQ(packet->GetPayloadLen(), kFrame.size());
    EXPECT_EQ(std::vector<uint8_t>(packet->GetPayload(), packet->GetPayload() + kFrame.size()), kFrame);
  }
}

TEST_F(CamTest, EachReceiverGetsItsOwnPacketAndFramesAreCountedWithoutReceivers) {
  channel->Deliver(0, 0, kFrame);  // nobody listens: counted all the same
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  ASSERT_EQ(camera->AddReceiver(&second), 0);
  channel->Deliver(1, 0, kFrame);
  ASSERT_EQ(first.PacketCount(), 1u);
  ASSERT_EQ(second.PacketCount(), 1u);
  EXPECT_NE(first.packets[0], second.packets[0]);
  EXPECT_EQ(first.packets[0]->GetFrameSeq(), 1u);
  // The camera fills both headers alike. The packets are still separate, so one receiver can
  // change its header without touching the other's.
  EXPECT_EQ(0, std::memcmp(first.packets[0]->GetHeader(), second.packets[0]->GetHeader(), CPacketView::kHeaderSize));
  // One copy of the frame under both headers.
  EXPECT_EQ(first.packets[0]->GetSharedPayload(), second.packets[0]->GetSharedPayload());
}

TEST_F(CamTest, AReceiverAddedTwiceGetsEachFrameTwiceAndIsRemovedTwice) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  channel->Deliver(0, 0, kFrame);
  EXPECT_EQ(first.PacketCount(), 2u);
  // One call takes away one of the two entries, so the next frame brings the total from 2 to 3 and
  // not to 4.
  camera->RemoveReceiver(&first);
  channel->Deliver(1, 0, kFrame);
  EXPECT_EQ(first.PacketCount(), 3u);
  camera->RemoveReceiver(&first);
  channel->Deliver(1, 0, kFrame);
  EXPECT_EQ(first.PacketCount(), 3u);
}

TEST_F(CamTest, ChannelErrorsReachEveryReceiver) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  ASSERT_EQ(camera->AddReceiver(&second), 0);
  channel->Fail(-10);
  EXPECT_EQ(first.Errors(), std::vector<int>{-10});
  EXPECT_EQ(second.Errors(), std::vector<int>{-10});
}

TEST_F(CamTest, ControlPassesThroughToTheChannel) { EXPECT_EQ(camera->Control(21, 0), 21); }

TEST_F(CamTest, TheChannelStopsNoSoonerThanEightSecondsAfterTheLastReceiverLeft) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  const int64_t left = clock.Now();
  camera->RemoveReceiver(&first);
  EXPECT_EQ(channel->m_nStops, 0);
  // Going one round at a time lets the clock be checked in the very round that stops the channel.
  // The bound of 20 seconds ends the loop if no stop comes, and the count below then fails.
  while (channel->m_nStops == 0 && clock.Now() < left + 20) {
    timer.RunOnce();
    if (channel->m_nStops != 0) {
      EXPECT_GE(clock.Now(), left + 8);
    }
  }
  EXPECT_EQ(channel->m_nStops, 1);
  // Stopped: the next receiver starts it again.
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  EXPECT_EQ(channel->m_nStarts, 2);
}

TEST_F(CamTest, AReceiverBackInTimeKeepsTheChannelRunning) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  camera->RemoveReceiver(&first);
  RunFor(4);
  ASSERT_EQ(camera->AddReceiver(&second), 0);
  // Long enough for the stop scheduled at the removal to come due; with the second receiver there
  // it must leave the channel running.
  RunFor(20);
  EXPECT_EQ(channel->m_nStops, 0);
  EXPECT_EQ(channel->m_nStarts, 1);
}

TEST_F(CamTest, RemovingAStrangerChangesNothing) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  camera->RemoveReceiver(&second);
  // Client, channel and this call make 3. A scheduled stop would hold a fourth.
  EXPECT_EQ(camera->AddRef(), 3);  // no timer reference was taken
  camera->Release();
  RunFor(20);
  EXPECT_EQ(channel->m_nStops, 0);
}

TEST_F(CamTest, RestartStopsAtOnceAndStartsAfterASecondAndAQuietWait) {
  camera->Restart();  // not started: nothing
  EXPECT_EQ(channel->m_nStops, 0);

  ASSERT_EQ(camera->AddReceiver(&first), 0);
  const int64_t restarted = clock.Now();
  camera->Restart();
  EXPECT_EQ(channel->m_nStops, 1);
  EXPECT_FALSE(channel->m_bPlaying);
  timer.RunOnce();  // merges the request
  EXPECT_EQ(channel->m_nStarts, 1);
  timer.RunOnce();  // the quiet wait
  EXPECT_EQ(channel->m_nStarts, 2);
  EXPECT_GE(clock.Now(), restarted + 1);
  EXPECT_TRUE(channel->m_bPlaying);
  // Started again: another receiver does not start it once more.
  ASSERT_EQ(camera->AddReceiver(&second), 0);
  EXPECT_EQ(channel->m_nStarts, 2);
}

TEST_F(CamTest, AFailedRestartReportsToEveryReceiverAndTheNextReceiverRetries) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  camera->Restart();
  channel->m_nStartResult = -14;
  RunFor(4);
  // A failed restart is reported as -1024, not as the -14 the channel returned, unlike a failed
  // first start.
  EXPECT_EQ(first.Errors(), std::vector<int>{-1024});
  channel->m_nStartResult = 0;
  // After the failure the channel counts as not started, so a joining receiver starts it although
  // another is already on the list.
  ASSERT_EQ(camera->AddReceiver(&second), 0);
  EXPECT_TRUE(channel->m_bPlaying);
}

// A restart after a failed one starts the channel again: a camera whose
// start failed is not "not started" for good.
TEST_F(CamTest, ARestartAfterAFailedRestartStartsTheChannel) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  channel->m_nStartResult = -14;
  camera->Restart();
  RunFor(4);
  ASSERT_EQ(first.Errors(), std::vector<int>{-1024});
  const int starts = channel->m_nStarts;
  channel->m_nStartResult = 0;
  camera->Restart();
  RunFor(4);
  EXPECT_EQ(channel->m_nStarts, starts + 1);
  EXPECT_TRUE(channel->m_bPlaying);
  EXPECT_EQ(first.Errors(), std::vector<int>{-1024});
  channel->Deliver(0, 0, kFrame);
  EXPECT_EQ(camera->Health().state, CAMERA_STATE_PLAYING);
}

TEST_F(CamTest, TheLastClientReleaseDetachesAndReleasesTheChannel) {
  EXPECT_EQ(channel->m_nRefCount, 2);  // the device's and the camera's
  camera->Release();
  camera = nullptr;
  EXPECT_TRUE(channel->m_bDetached);
  EXPECT_EQ(channel->m_nRefCount, 1);
}

TEST_F(CamTest, APendingStopKeepsTheCameraUntilItHasRun) {
  ASSERT_EQ(camera->AddReceiver(&first), 0);
  camera->RemoveReceiver(&first);
  camera->Release();  // the client goes; the timer's reference remains
  camera = nullptr;
  // The timer's reference comes on top of the channel's, so the camera has not retired yet.
  // Running 12 seconds passes the 8-second wait, after which the stop runs and that reference
  // goes.
  EXPECT_FALSE(channel->m_bDetached);
  RunFor(12);
  EXPECT_EQ(channel->m_nStops, 1);
  EXPECT_TRUE(channel->m_bDetached);
}

}  // namespace
