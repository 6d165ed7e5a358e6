#pragma once
// Packets for the buffer tests, built the way the camera builds them.
#include <cstdint>
#include <vector>

#include "buffer/CPacket.h"
#include "buffer/StreamRecord.h"
#include "frame/RefPtr.h"

// A packet of `length` bytes in all (at least 41), payload bytes counting up from `seed`.
inline RefPtr<CPacket> MakePacketOfLength(uint32_t length, uint8_t seed = 0) {
  std::vector<uint8_t> payload(length - CPacketView::kHeaderSize);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(seed + i);
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  packet->BuildFromPayload(payload.data(), static_cast<uint32_t>(payload.size()));
  return packet;
}

struct FramePacket {
  uint32_t frameSeq = 0;
  uint16_t packetSeq = 0;
  uint32_t length = 100;
  uint8_t bitType = 2;
  bool droppable = false;
  uint16_t totalPacket = 1;
  uint8_t cPacketNum = 0;
};

inline RefPtr<CPacket> MakeFramePacket(const FramePacket& fields) {
  RefPtr<CPacket> packet = MakePacketOfLength(fields.length, static_cast<uint8_t>(fields.packetSeq));
  packet->SetFrameSeq(fields.frameSeq);
  packet->SetPacketSeq(fields.packetSeq);
  packet->SetBitType(fields.bitType);
  packet->SetFrameType(fields.bitType);
  packet->SetIsDroppable(fields.droppable);
  packet->SetTotalPacket(fields.totalPacket);
  packet->SetCPacketNum(fields.cPacketNum);
  return packet;
}

// Header and payload as one block.
inline std::vector<uint8_t> BytesOf(const CPacket& packet) {
  std::vector<uint8_t> bytes(packet.GetLength());
  CopyRecordSlice(packet, StreamRecord::kHeaderSize, packet.GetLength(), bytes.data());
  return bytes;
}

// The stream record of a packet: tag, little-endian length, packet bytes.
inline std::vector<uint8_t> RecordOf(const CPacket& packet) {
  std::vector<uint8_t> record = {'T', 'q', '8', 'R'};
  const uint32_t length = packet.GetLength();
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(length >> (8 * i)));
  const std::vector<uint8_t> bytes = BytesOf(packet);
  record.insert(record.end(), bytes.begin(), bytes.end());
  return record;
}

// The packet's current reference count.
inline int RefCountOf(CPacket& packet) {
  const int count = packet.AddRef() - 1;
  packet.Release();
  return count;
}
