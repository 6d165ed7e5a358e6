/*
 * Builds the control packets, one shared by the whole process and others stamped with a source of
 * their own.
 */
#include "transport/ControlPacket.h"

#include <cstring>

namespace {

constexpr uint8_t kControlPayloadType = 16;
constexpr uint32_t kControlPayloadSize = 32;

CPacket* BuildControlPacket() {
  CPacket* packet = CPacket::Create();
  if (!packet) return nullptr;
  uint8_t payload[kControlPayloadSize];
  std::memset(payload, 0xFF, sizeof payload);
  packet->BuildFromPayload(payload, sizeof payload);
  packet->SetPayloadType(kControlPayloadType);
  return packet;
}

// Builds it while the library loads, so no sender ever pays for it.
[[maybe_unused]] CPacket* const g_pLoadTimeControlPacket = ControlPacket();

}  // namespace

CPacket* StampedControlPacket(uint32_t sourceLow, uint32_t sourceHigh) {
  CPacket* packet = BuildControlPacket();
  if (packet) packet->SetSourceId(sourceLow, sourceHigh);
  return packet;
}

CPacket* ControlPacket() {
  // A function-local static is built on first use, so load order does not matter and concurrent
  // first calls build one packet. A failed build is kept as null.
  static CPacket* const packet = BuildControlPacket();
  return packet;
}
