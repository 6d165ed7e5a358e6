// IsValidPacket, ParseFrom and every header accessor on arbitrary blocks,
// including ones shorter than a header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer/CPacket.h"
#include "buffer/StreamRecord.h"
#include "buffer/CPacketView.h"
#include "frame/RefPtr.h"

namespace {

// A volatile store must be carried out, so the field reads behind it cannot be optimised away.
volatile uint64_t g_sink;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Folds the fields into one sum, which serves both to touch each accessor and, for a short block,
// to show that they read zero.
uint64_t ReadEveryField(CPacket& p) {
  uint16_t width = 0, height = 0;
  p.GetFrameSize(&width, &height);
  uint64_t sum = p.GetSourceId() + p.GetPayloadType() + p.GetTimestamp() + p.GetFrameSeq() +
                 p.GetFrameType() + p.GetSubSeqInGop() + p.GetFrameTypeAlt() + p.GetReservedBits() +
                 width + height + p.GetMarker() + p.GetBitType() + p.GetIsDroppable() +
                 p.GetPacketSeq() + p.GetTotalPacket() + p.GetCPacketNum() + p.GetSequenceNumber() +
                 p.GetSsrc() + p.GetIsFragment() + p.GetPayloadLen() + p.GetMediaKind();
  // A non-null payload has at least one byte, as checked before the first call, so the last index
  // does not wrap below zero. Reading both ends exposes a wrong pointer or length.
  if (uint8_t* payload = p.GetPayload()) sum += payload[0] + payload[p.GetPayloadLen() - 1];
  return sum;
}

// Wide values are cut down to each setter's parameter, so the setters also get values larger than
// their fields hold.
void WriteEveryField(CPacket& p, uint32_t v) {
  p.SetSourceId(v, ~v);
  p.SetPayloadType(static_cast<uint8_t>(v));
  p.SetTimestamp(v);
  p.SetFrameSeq(v);
  p.SetFrameType(static_cast<uint8_t>(v));
  p.SetSubSeqInGop(static_cast<uint8_t>(v));
  p.SetFrameTypeAlt(static_cast<uint8_t>(v >> 2));
  p.SetReservedBits(static_cast<uint8_t>(v));
  p.SetFrameSize(static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16));
  p.SetMarker(v & 1);
  p.SetBitType(static_cast<uint8_t>(v));
  p.SetIsDroppable(v & 2);
  p.SetPacketSeq(static_cast<uint16_t>(v));
  p.SetTotalPacket(static_cast<uint16_t>(v));
  p.SetCPacketNum(static_cast<uint8_t>(v));
  p.SetSequenceNumber(static_cast<uint16_t>(v));
  p.SetSsrc(v);
  p.SetIsFragment(v & 4);
}

// The slice starts after the stream record's header, leaving the packet's own bytes. Callers test
// for size 0 first.
std::vector<uint8_t> BytesOf(const CPacket& p) {
  std::vector<uint8_t> bytes(p.GetLength());
  CopyRecordSlice(p, StreamRecord::kHeaderSize, p.GetLength(), bytes.data());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size);
  const bool valid = IsValidPacket(data, length);

  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  if (!packet) return 0;
  const bool parsed = packet->ParseFrom(data, length);
  // Parsing refuses only an empty block; one shorter than a header is still taken, and validity is
  // a separate question.
  Check(parsed == (size != 0));
  Check(packet->GetLength() == length);
  Check(size == 0 || BytesOf(*packet) == std::vector<uint8_t>(data, data + size));
  Check(packet->IsValidPacket() == valid);
  // A payload needs at least one byte beyond the header: 40 bytes give null, 41 give a payload of
  // one.
  Check((packet->GetPayload() != nullptr) == (size > CPacketView::kHeaderSize));
  g_sink = ReadEveryField(*packet);

  uint32_t v = 0;
  // Inputs under four bytes leave v at 0.
  if (size >= 4) std::memcpy(&v, data, 4);
  WriteEveryField(*packet, v);
  if (size < CPacketView::kHeaderSize) {
    // With no room for a header the setters must change nothing, so the bytes still equal the
    // input. The media kind is the one value allowed to be non-zero.
    Check(ReadEveryField(*packet) == packet->GetMediaKind() + 0u);  // every field reads 0
    Check(size == 0 || BytesOf(*packet) == std::vector<uint8_t>(data, data + size));
  } else {
    // Checked after all the setters have run, so a later one that overwrote these fields would
    // show.
    Check(packet->GetFrameSeq() == v);
    // For v = 1 the high half is 0xFFFFFFFE, giving 0xFFFFFFFE00000001; differing halves reveal a
    // swap.
    Check(packet->GetSourceId() == (uint64_t{~v} << 32 | v));
    // The type keeps seven bits: 0xFF reads back as 0x7F.
    Check(packet->GetPayloadType() == (v & 0x7F));
    Check(size == CPacketView::kHeaderSize ||
          std::memcmp(packet->GetPayload(), data + 40, size - 40) == 0);
  }

  // A header copied over a built packet keeps that packet's payload.
  RefPtr<CPacket> built = RefPtr<CPacket>::Adopt(CPacket::Create());
  const uint8_t payload[3] = {1, 2, 3};
  if (!built || !built->BuildFromPayload(payload, sizeof payload)) return 0;
  built->CopyHeaderFrom(*packet);
  // 43 is the 40-byte header plus the 3 payload bytes, and must hold even when the source packet
  // was too short to have a header.
  Check(built->GetLength() == 43 && std::memcmp(built->GetPayload(), payload, 3) == 0);
  if (size >= CPacketView::kHeaderSize)
    Check(std::memcmp(built->GetHeader(), packet->GetHeader(), 40) == 0);
  return 0;
}
