/*
 * Checks that many packets can lie over one reference-counted block of payload while keeping
 * headers of their own. Copy makes the block, StampedOver builds a packet over it and writes the
 * receiver's header fields, and BytesOf reads header and payload back as one run. Reference counts
 * then show that the packets hold the block and give it back, on one thread and on sixteen.
 */
#include "buffer/SharedPayload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "TestPackets.h"
#include "buffer/CPacket.h"
#include "frame/RefPtr.h"

namespace {

constexpr int kReceivers = 16;

int RefCountOf(SharedPayload& payload) {
  // AddRef returns the count with its own reference in it, hence the minus one. The caller must
  // hold a reference, or Release here would drop the last one; while other threads are at work the
  // number may be stale at once.
  const int count = payload.AddRef() - 1;
  payload.Release();
  return count;
}

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> bytes(10241);
  // The pattern runs 5, 18, 31 and so on modulo 256. Neighbouring bytes differ, so a copy shifted
  // by a few bytes does not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  return bytes;
}

// One receiver's packet over the frame, stamped as a receiver stamps it.
RefPtr<CPacket> StampedOver(const RefPtr<SharedPayload>& payload, int receiver) {
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  if (!packet || !packet->BuildOver(payload)) return nullptr;
  packet->SetSourceId(static_cast<uint32_t>(receiver), 0x100);
  packet->SetSequenceNumber(static_cast<uint16_t>(1000 + receiver));
  return packet;
}

TEST(SharedPayload, CopiesTheBlockOnceAndRefusesAnEmptyOne) {
  std::vector<uint8_t> frame = Frame();
  const RefPtr<SharedPayload> payload = SharedPayload::Copy(frame.data(), static_cast<uint32_t>(frame.size()));
  ASSERT_TRUE(payload);
  const std::vector<uint8_t> original = frame;
  frame.assign(frame.size(), 0);  // the copy is the payload's own
  EXPECT_EQ(original, std::vector<uint8_t>(payload->Data(), payload->Data() + payload->Size()));
  EXPECT_FALSE(SharedPayload::Copy(nullptr, 10));
  EXPECT_FALSE(SharedPayload::Copy(frame.data(), 0));
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  EXPECT_FALSE(packet->BuildOver(nullptr));
  EXPECT_EQ(0u, packet->GetLength());
}

// Each receiver's header is its own; the payload under it is one block,
// alive while any packet holds it.
TEST(SharedPayload, ManyReceiversStampTheirOwnHeadersOverOnePayload) {
  const std::vector<uint8_t> frame = Frame();
  RefPtr<SharedPayload> payload = SharedPayload::Copy(frame.data(), static_cast<uint32_t>(frame.size()));
  std::vector<RefPtr<CPacket>> packets;
  for (int i = 0; i < kReceivers; ++i) packets.push_back(StampedOver(payload, i));
  EXPECT_EQ(1 + kReceivers, RefCountOf(*payload));

  for (int i = 0; i < kReceivers; ++i) {
    SCOPED_TRACE(i);
    const CPacket& packet = *packets[static_cast<size_t>(i)];
    EXPECT_EQ(packet.GetSharedPayload(), payload);
    // The first argument of SetSourceId is the low half: receiver 3 reads back as 0x10000000003.
    EXPECT_EQ(uint64_t{0x100} << 32 | static_cast<uint32_t>(i), packet.GetSourceId());
    EXPECT_EQ(1000 + i, packet.GetSequenceNumber());
    const std::vector<uint8_t> bytes = BytesOf(packet);
    ASSERT_EQ(CPacketView::kHeaderSize + frame.size(), bytes.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.begin() + CPacketView::kHeaderSize));
  }

  // The raw pointer holds no reference. It stays valid after Reset only because the last of the
  // sixteen packets is kept and still owns the block.
  SharedPayload* const raw = payload.Get();
  payload.Reset();
  packets.erase(packets.begin(), packets.end() - 1);
  EXPECT_EQ(1, RefCountOf(*raw));  // the last packet's
  const std::vector<uint8_t> last = BytesOf(*packets.back());
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), last.begin() + CPacketView::kHeaderSize));
}

// Receivers on threads of their own stamp, read and let go of their packets
// at once; the count comes back to the camera's one reference.
TEST(SharedPayload, ReceiversOnTheirOwnThreadsShareAndReleaseOnePayload) {
  const std::vector<uint8_t> frame = Frame();
  const RefPtr<SharedPayload> payload = SharedPayload::Copy(frame.data(), static_cast<uint32_t>(frame.size()));
  std::vector<RefPtr<CPacket>> packets;
  for (int i = 0; i < kReceivers; ++i) packets.push_back(StampedOver(payload, i));
  std::vector<int> matches(kReceivers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReceivers; ++i) {
    threads.emplace_back([&, i] {
      // Moving the packet out makes this thread the one that drops it. The threads use different
      // slots of packets and matches, so neither vector needs a lock.
      RefPtr<CPacket> packet = std::move(packets[static_cast<size_t>(i)]);
      for (int round = 0; round < 100; ++round) {
        packet->SetSequenceNumber(static_cast<uint16_t>(round));
        RefPtr<CPacket> again = StampedOver(packet->GetSharedPayload(), i);
        const std::vector<uint8_t> bytes = BytesOf(*again);
        matches[static_cast<size_t>(i)] +=
            std::equal(frame.begin(), frame.end(), bytes.begin() + CPacketView::kHeaderSize) ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(kReceivers, 100), matches);
  EXPECT_EQ(1, RefCountOf(*payload));
}

}  // namespace
