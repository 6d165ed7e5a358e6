// Hosts are compiled against these table positions; a reordered or added
// virtual operation breaks every host already built.
#include <gtest/gtest.h>

#include <cstddef>

#include "VirtualSlot.h"
#include "frame/IRefCount.h"
#include "frame/Zemrix.h"
#include "larkspan/NetPeer.h"

// DeleteThis holds position 0, ahead of the counting pair. A new operation can only go after
// position 10 without moving one that hosts already call.
TEST(TableLayout, FacadeKeepsItsElevenPositions) {
  EXPECT_EQ(0, VirtualSlot(&CZemrix::DeleteThis));
  EXPECT_EQ(1, VirtualSlot(&CZemrix::AddRef));
  EXPECT_EQ(2, VirtualSlot(&CZemrix::Release));
  EXPECT_EQ(3, VirtualSlot(&CZemrix::ControlCamera));
  EXPECT_EQ(4, VirtualSlot(&CZemrix::OpenCamera));
  EXPECT_EQ(5, VirtualSlot(&CZemrix::Register));
  EXPECT_EQ(6, VirtualSlot(&CZemrix::Close));
  EXPECT_EQ(7, VirtualSlot(&CZemrix::StartStreaming));
  EXPECT_EQ(8, VirtualSlot(&CZemrix::StopStreaming));
  EXPECT_EQ(9, VirtualSlot(&CZemrix::CreateLink));
  EXPECT_EQ(10, VirtualSlot(&CZemrix::RestartCamera));
}

// Here AddRef and Release are at 0 and 1, while the facade has them at 1 and 2, so one table
// cannot stand in for the other.
TEST(TableLayout, CallbackAndCountingInterfaces) {
  EXPECT_EQ(0, VirtualSlot(&IErrorCallback::OnError));
  EXPECT_EQ(0, VirtualSlot(&IRefCount::AddRef));
  EXPECT_EQ(1, VirtualSlot(&IRefCount::Release));
}

// Both sides of the network interface are pinned, the peer's operations and the sink it reports
// to. The sink begins with the counting pair in the same positions as IRefCount.
TEST(TableLayout, PeerNetworkInterfaces) {
  using Larkspan::INetPeer;
  using Larkspan::INetPeerSink;
  EXPECT_EQ(0, VirtualSlot(&INetPeer::GetConfig));
  EXPECT_EQ(1, VirtualSlot(&INetPeer::SetConfig));
  EXPECT_EQ(2, VirtualSlot(&INetPeer::Open));
  EXPECT_EQ(3, VirtualSlot(&INetPeer::Close));
  EXPECT_EQ(4, VirtualSlot(&INetPeer::Suspend));
  EXPECT_EQ(5, VirtualSlot(&INetPeer::Resume));
  EXPECT_EQ(6, VirtualSlot(&INetPeer::SendTo));
  EXPECT_EQ(7, VirtualSlot(&INetPeer::Send));
  EXPECT_EQ(8, VirtualSlot(&INetPeer::PutBack));
  EXPECT_EQ(9, VirtualSlot(&INetPeer::SendGathered));
  EXPECT_EQ(0, VirtualSlot(&INetPeerSink::AddRef));
  EXPECT_EQ(1, VirtualSlot(&INetPeerSink::Release));
  EXPECT_EQ(2, VirtualSlot(&INetPeerSink::OnRecvFrom));
  EXPECT_EQ(3, VirtualSlot(&INetPeerSink::OnRecv));
  EXPECT_EQ(4, VirtualSlot(&INetPeerSink::OnSent));
  EXPECT_EQ(5, VirtualSlot(&INetPeerSink::OnClose));
  EXPECT_EQ(6, VirtualSlot(&INetPeerSink::OnConnect));
}

// Hosts of every compiler read the statistics record at these offsets; a
// version-1 host's record ends where dwCameraState begins.
TEST(TableLayout, StatisticsRecordKeepsItsOffsets) {
  EXPECT_EQ(16u, sizeof(ZemrixLinkHealth));
  EXPECT_EQ(8u, offsetof(ZemrixLinkHealth, dwRetryMs));
  EXPECT_EQ(64u, offsetof(ZemrixStats, links));
  // The links take 16 records of 64 bytes, so the camera state begins at 64 + 1024 = 1088.
  EXPECT_EQ(64u + 16 * 64, offsetof(ZemrixStats, dwCameraState));
  EXPECT_EQ(68u + 16 * 64, offsetof(ZemrixStats, dwCameraRetryMs));
  EXPECT_EQ(72u + 16 * 64, offsetof(ZemrixStats, dwCameraRecoveries));
  EXPECT_EQ(80u + 16 * 64, offsetof(ZemrixStats, linkHealth));
  // The health records begin at 1104 and the whole record ends at 1360, which leaves 256 bytes, or
  // 16 records of 16 bytes.
  EXPECT_EQ(80u + 16 * 80, sizeof(ZemrixStats));
  // The state values are fixed as well, since a host has the numbers compiled in.
  EXPECT_EQ(0, ZEMRIX_LINK_UP);
  EXPECT_EQ(1, ZEMRIX_LINK_RELINKING);
  EXPECT_EQ(2, ZEMRIX_LINK_FAILED);
  EXPECT_EQ(3, ZEMRIX_LINK_CONNECTING);
  EXPECT_EQ(0, ZEMRIX_CAMERA_STOPPED);
  EXPECT_EQ(3, ZEMRIX_CAMERA_RECONNECTING);
}
