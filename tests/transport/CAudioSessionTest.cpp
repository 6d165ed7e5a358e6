/*
 * Drives an audio session that spreads packets over numbered slots, each linked through a fake
 * peer. A slot is first reserved with a link number, then AcceptLink gives it a peer; from there
 * SendPacket picks linked slots in turn, and records fired into a peer come back through the
 * session to the recording owner. Tests read the outcome from the peers' recorded calls and sent
 * blocks. A peer must outlive the session's use of it, so tests with local peers stop or end the
 * session first.
 */
#include "transport/CAudioSession.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "AudioTestDoubles.h"
#include "frame/RefPtr.h"

namespace {

LinkKey AudioKey(uint32_t slot, uint32_t linkNumber) {
  LinkKey key;
  key.dwMmidLow = slot;
  key.dwMmidHigh = 0;
  key.dwLinkNumber = linkNumber;
  return key;
}

class AudioSessionTest : public ::testing::Test {
 protected:
  AudioSessionTest() {
    m_session.SetPeerDeleter(&FakeNetPeer::Delete);
    EXPECT_TRUE(m_session.Start(1, &m_port));
  }

  // Reserves and links `slot` with its own test peer; true when taken.
  bool Link(uint32_t slot, uint32_t linkNumber = 9) {
    // The reservation must come first, since AcceptLink refuses a slot that was never reserved.
    m_session.ReserveSlot(slot, linkNumber);
    const LinkKey key = AudioKey(slot, linkNumber);
    bool taken = false;
    m_session.AcceptLink(&key, &m_peers[slot], &taken);
    return taken;
  }

  // Pushes a packet and tells which slot's peer got a block for it.
  int SlotOfNextPacket() {
    RefPtr<CPacket> p = MakeAudioPacket(60);
    std::array<size_t, CAudioSession::kSlotCount> before;
    // Only growth in a fixture peer's sent blocks is seen, so a packet that went to a test's local
    // peer also gives -1. With links present, each call uses up a turn of the rotation.
    for (int i = 0; i < CAudioSession::kSlotCount; ++i) before[i] = m_peers[i].Sent().size();
    m_session.SendPacket(p.Get());
    for (int i = 0; i < CAudioSession::kSlotCount; ++i)
      if (m_peers[i].Sent().size() != before[i]) return i;
    return -1;
  }

  uint16_t m_port = 4321;
  // Declared before the session: the session closes them when it ends.
  std::array<FakeNetPeer, CAudioSession::kSlotCount> m_peers;
  RecordingOwner m_owner;
  CAudioSession m_session{&m_owner};
};

TEST_F(AudioSessionTest, SlotModeStartsWithoutAPortAndSendsNothingUnlinked) {
  EXPECT_EQ(4321, m_port);
  EXPECT_FALSE(CAudioSession(&m_owner).Start(2, &m_port));
  EXPECT_EQ(-1, SlotOfNextPacket());
  m_session.ReserveSlot(4, 9);
  EXPECT_EQ(-1, SlotOfNextPacket());  // reserved is not linked
}

TEST_F(AudioSessionTest, PacketsGoToTheLinkedSlotsInTurn) {
  ASSERT_TRUE(Link(0));
  ASSERT_TRUE(Link(1));
  ASSERT_TRUE(Link(5));
  std::vector<int> slots;
  for (int i = 0; i < 7; ++i) slots.push_back(SlotOfNextPacket());
  // Slots 2 to 4 and those after 5 are skipped, and the turn wraps from 5 back to 0.
  EXPECT_EQ((std::vector<int>{0, 1, 5, 0, 1, 5, 0}), slots);
}

// One link offer. It is taken when the slot exists, was reserved with a nonzero number and the
// link's number is not below that one: with 9 reserved, 7 is refused and 12 is taken.
struct AcceptCase {
  const char* name;
  uint32_t reserved;  // 0: never reserved
  uint32_t slot;
  uint32_t linkNumber;
  bool taken;
};

TEST_F(AudioSessionTest, AcceptLinkTakesOnlyReservedSlotsWithoutALowerNumber) {
  const AcceptCase cases[] = {
      {"below the reserved number", 9, 3, 7, false},
      {"the reserved number", 9, 3, 9, true},
      {"above the reserved number", 9, 3, 12, true},
      {"never reserved", 0, 3, 9, false},
      {"reserved with 0 stays free", 0, 3, 0, false},
      {"slot out of range", 9, 16, 9, false},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetPeer peer;
    RecordingOwner owner;
    CAudioSession session(&owner);
    session.SetPeerDeleter(&FakeNetPeer::Delete);
    session.Start(1, nullptr);
    if (c.reserved != 0) session.ReserveSlot(c.slot, c.reserved);
    const LinkKey key = AudioKey(c.slot, c.linkNumber);
    // Starts at the opposite of the expected answer, so AcceptLink has to write the result in both
    // cases.
    bool taken = !c.taken;
    session.AcceptLink(&key, &peer, &taken);
    EXPECT_EQ(c.taken, taken);
    // A refused peer stays untouched, the caller's to close.
    EXPECT_EQ(c.taken ? 1 : 0, peer.Count("Resume"));
    EXPECT_EQ(0, peer.Count("Close"));
  }
  bool taken = true;
  const LinkKey key = AudioKey(2, 9);
  m_session.ReserveSlot(2, 9);
  // Slot and number both fit, so the missing peer is the sole reason to refuse.
  m_session.AcceptLink(&key, nullptr, &taken);
  EXPECT_FALSE(taken);
}

TEST_F(AudioSessionTest, AClosedLinkIsSkippedAtOnceAndReleasedLater) {
  ASSERT_TRUE(Link(0));
  ASSERT_TRUE(Link(1));
  m_peers[1].FireClose(0);
  ASSERT_EQ(1u, m_owner.ClosedLinks().size());
  EXPECT_EQ(0, m_owner.ClosedLinks()[0].mediaType);
  EXPECT_EQ(1u, m_owner.ClosedLinks()[0].key.dwMmidLow);
  EXPECT_EQ(9u, m_owner.ClosedLinks()[0].key.dwLinkNumber);
  EXPECT_EQ(1, m_peers[1].Count("Delete"));
  // Before ReleaseLink runs, slot 1 is no longer chosen.
  EXPECT_EQ((std::vector<int>{0, 0, 0}), (std::vector<int>{SlotOfNextPacket(), SlotOfNextPacket(), SlotOfNextPacket()}));

  // Neither call reports a release: 8 is not the slot's number, and for 9 the link is gone while
  // the slot stays reserved.
  bool released = true;
  const LinkKey stale = AudioKey(1, 8);
  m_session.ReleaseLink(&stale, &released);
  EXPECT_FALSE(released);
  const LinkKey key = AudioKey(1, 9);
  m_session.ReleaseLink(&key, &released);
  EXPECT_FALSE(released);

  // The slot keeps its number and takes a new link.
  FakeNetPeer again;
  bool taken = false;
  m_session.AcceptLink(&key, &again, &taken);
  EXPECT_TRUE(taken);
  RefPtr<CPacket> p = MakeAudioPacket(60);
  // Two sends, because slot 0 is linked too: whichever turn comes first, slot 1 gets exactly one.
  m_session.SendPacket(p.Get());
  m_session.SendPacket(p.Get());
  EXPECT_EQ(1u, again.Sent().size());
  // The local peer is destroyed before the session, so its link has to be closed while it still
  // exists.
  m_session.StopAll();
}

TEST_F(AudioSessionTest, AFailedResumeDropsTheLinkButKeepsTheSlot) {
  m_session.ReserveSlot(6, 9);
  m_peers[6].SetResumeResult(false);
  const LinkKey key = AudioKey(6, 9);
  bool taken = false;
  testing::internal::CaptureStdout();
  m_session.AcceptLink(&key, &m_peers[6], &taken);
  EXPECT_EQ("Resume failure.\n", testing::internal::GetCapturedStdout());
  // Taken means the session now owns the peer, not that the link works: it closed and deleted the
  // peer itself.
  EXPECT_TRUE(taken);
  EXPECT_EQ(1, m_peers[6].Count("Close"));
  EXPECT_EQ("Delete", m_peers[6].Calls().back());
  EXPECT_EQ(-1, SlotOfNextPacket());
  FakeNetPeer again;
  m_session.AcceptLink(&key, &again, &taken);
  ASSERT_TRUE(taken);
  RefPtr<CPacket> p = MakeAudioPacket(60);
  m_session.SendPacket(p.Get());
  EXPECT_EQ(1u, again.Sent().size());
  m_session.StopAll();
}

TEST_F(AudioSessionTest, ANewReservationOrLinkStopsTheSlotsStrategy) {
  ASSERT_TRUE(Link(2));
  m_session.ReserveSlot(2, 0);  // number 0 changes nothing
  EXPECT_EQ(2, SlotOfNextPacket());
  m_session.ReserveSlot(2, 10);
  EXPECT_EQ(1, m_peers[2].Count("Delete"));
  EXPECT_EQ(-1, SlotOfNextPacket());

  FakeNetPeer first, second;
  const LinkKey key = AudioKey(2, 10);
  bool taken = false;
  m_session.AcceptLink(&key, &first, &taken);
  ASSERT_TRUE(taken);
  // The same number 10 is enough, with no new reservation; the newcomer replaces the first link,
  // whose peer is deleted.
  m_session.AcceptLink(&key, &second, &taken);
  ASSERT_TRUE(taken);
  EXPECT_EQ(1, first.Count("Delete"));
  EXPECT_EQ(0, second.Count("Close"));
  m_session.StopAll();
  EXPECT_EQ(1, second.Count("Delete"));
}

TEST_F(AudioSessionTest, StopAllClosesEveryLink) {
  ASSERT_TRUE(Link(0));
  ASSERT_TRUE(Link(15));
  m_session.StopAll();
  EXPECT_EQ(1, m_peers[0].Count("Delete"));
  EXPECT_EQ(1, m_peers[15].Count("Delete"));
  EXPECT_EQ(-1, SlotOfNextPacket());
  // Stopped strategies no longer report.
  m_peers[0].FireClose(0);
  EXPECT_TRUE(m_owner.ClosedLinks().empty());
}

TEST_F(AudioSessionTest, TheSessionEndingClosesItsLinks) {
  // Declared outside the block, so it can still be asked after the session's end has closed it.
  FakeNetPeer peer;
  {
    RecordingOwner owner;
    CAudioSession session(&owner);
    session.SetPeerDeleter(&FakeNetPeer::Delete);
    session.ReserveSlot(0, 1);
    const LinkKey key = AudioKey(0, 1);
    bool taken = false;
    session.AcceptLink(&key, &peer, &taken);
    ASSERT_TRUE(taken);
  }
  EXPECT_EQ(1, peer.Count("Delete"));
}

TEST_F(AudioSessionTest, ReceivedPacketsGoToTheOwner) {
  ASSERT_TRUE(Link(4));
  RefPtr<CPacket> p = MakeAudioPacket(80, 3);
  m_peers[4].FireRecv(RecordOf(*p));
  // The owner gets the 80 packet bytes without the 8-byte record header that FireRecv delivered.
  EXPECT_EQ((std::vector<std::string>{BytesOf(*p)}), m_owner.Packets());
}

}  // namespace
