#pragma once
#include <cstdint>

#include "buffer/CPacketBase.h"
#include "buffer/CPacketView.h"
#include "buffer/MediaKind.h"
#include "buffer/SharedPayload.h"
#include "buffer/StreamRecord.h"
#include "frame/CRefCount.h"
#include "frame/RefPtr.h"

// The unit of media: a 40-byte header of its own over a payload that other
// packets may share (one frame, one packet per receiver), together exactly
// the bytes that go on the wire. The packet itself is shared by reference
// counting, created with a count of 1 that belongs to the creator. Its
// header may be stamped; its payload is never written.
class CPacket final : public CPacketBase, public CRefCount {
 public:
  // An empty packet (no bytes, header not valid); null when memory is exhausted.
  static CPacket* Create();

  // The default header over a copy of the payload. Nothing changes (false)
  // for a null or empty payload or when memory is exhausted.
  bool BuildFromPayload(const uint8_t* payload, uint32_t length);
  // The default header over `payload`, shared, not copied. Nothing changes
  // (false) for an empty one.
  bool BuildOver(const RefPtr<SharedPayload>& payload);
  // The packet becomes a copy of a received block; the header is valid when
  // the block holds at least 40 bytes. Nothing changes (false) for a null or
  // empty block or when memory is exhausted.
  bool ParseFrom(const uint8_t* data, uint32_t length);
  // The other packet's 40 header bytes over this one's; the payload stays.
  void CopyHeaderFrom(const CPacket& other);

  // The packet's bytes are its header's, then its payload's.
  uint32_t GetLength() const { return m_dwHeaderLength + GetPayloadLen(); }
  // The header's bytes: 40, or fewer for a short received block.
  const uint8_t* GetHeader() const { return m_head + StreamRecord::kHeaderSize; }
  uint32_t GetHeaderLength() const { return m_dwHeaderLength; }
  // The packet's stream record up to its payload: the record's own 8-byte
  // header, then the packet's header, in one block, so that the two go out
  // together.
  const uint8_t* GetRecordHead() const { return m_head; }
  uint32_t GetRecordHeadLength() const { return StreamRecord::kHeaderSize + m_dwHeaderLength; }
  // Held: the payload is the packet's for as long as the packet lives.
  const RefPtr<SharedPayload>& GetSharedPayload() const { return m_payload; }

  void SetSequenceNumber(uint16_t value) { m_view.SetSequenceNumber(value); }
  uint16_t GetSequenceNumber() const { return m_view.GetSequenceNumber(); }
  void SetSsrc(uint32_t value) { m_view.SetSsrc(value); }
  uint32_t GetSsrc() const { return m_view.GetSsrc(); }
  void SetIsFragment(bool flag) { m_view.SetIsFragment(flag); }
  uint8_t GetIsFragment() const { return m_view.GetIsFragment(); }
  MediaKind GetMediaKind() const { return ::GetMediaKind(m_view.GetPayloadType()); }
  bool IsValidPacket() const { return m_view.IsValidPacket(); }

  // CPacketBase
  int AddRef() override { return CRefCount::AddRef(); }
  int Release() override { return CRefCount::Release(); }
  // Other packets may share these bytes: read them only.
  uint8_t* GetPayload() override;
  uint32_t GetPayloadLen() const override;
  void Reserved1(uint32_t value) override {}
  float Reserved2() const override { return 128.0f; }
  void SetSourceId(uint32_t low, uint32_t high) override { m_view.SetSourceId(low, high); }
  uint64_t GetSourceId() const override { return m_view.GetSourceId(); }
  void SetPayloadType(uint8_t value) override { m_view.SetPayloadType(value); }
  uint8_t GetPayloadType() const override { return m_view.GetPayloadType(); }
  void SetTimestamp(uint32_t value) override { m_view.SetTimestamp(value); }
  uint32_t GetTimestamp() const override { return m_view.GetTimestamp(); }
  void SetFrameSeq(uint32_t value) override { m_view.SetFrameSeq(value); }
  uint32_t GetFrameSeq() const override { return m_view.GetFrameSeq(); }
  void SetFrameType(uint8_t value) override { m_view.SetFrameType(value); }
  uint8_t GetFrameType() const override { return m_view.GetFrameType(); }
  void SetSubSeqInGop(uint8_t value) override { m_view.SetSubSeqInGop(value); }
  uint8_t GetSubSeqInGop() const override { return m_view.GetSubSeqInGop(); }
  void SetFrameTypeAlt(uint8_t value) override { m_view.SetFrameType(value); }
  uint8_t GetFrameTypeAlt() const override { return m_view.GetFrameType(); }
  void SetReservedBits(uint8_t value) override { m_view.SetReservedBits(value); }
  uint8_t GetReservedBits() const override { return m_view.GetReservedBits(); }
  void SetFrameSize(uint16_t width, uint16_t height) override { m_view.SetFrameSize(width, height); }
  void GetFrameSize(uint16_t* width, uint16_t* height) const override {
    m_view.GetFrameSize(width, height);
  }
  void SetMarker(bool flag) override { m_view.SetMarker(flag); }
  uint8_t GetMarker() const override { return m_view.GetMarker(); }
  void SetBitType(uint8_t value) override { m_view.SetBitType(value); }
  uint8_t GetBitType() const override { return m_view.GetBitType(); }
  void SetIsDroppable(bool flag) override { m_view.SetIsDroppable(flag); }
  uint8_t GetIsDroppable() const override { return m_view.GetIsDroppable(); }
  void SetPacketSeq(uint16_t value) override { m_view.SetPacketSeq(value); }
  uint16_t GetPacketSeq() const override { return m_view.GetPacketSeq(); }
  void SetTotalPacket(uint16_t value) override { m_view.SetTotalPacket(value); }
  uint16_t GetTotalPacket() const override { return m_view.GetTotalPacket(); }
  void SetCPacketNum(uint8_t value) override { m_view.SetCPacketNum(value); }
  uint8_t GetCPacketNum() const override { return m_view.GetCPacketNum(); }

  // CRefCount
  void DeleteThis() override { delete this; }

 private:
  CPacket() = default;
  ~CPacket() = default;

  uint8_t* Header() { return m_head + StreamRecord::kHeaderSize; }
  // Once header and payload are in place: the record header's length field
  // and the view.
  void SetHeaderLength(uint32_t length);

  // The record header, then the packet header.
  uint8_t m_head[StreamRecord::kHeaderSize + CPacketView::kHeaderSize] = {};
  uint32_t m_dwHeaderLength = 0;
  RefPtr<SharedPayload> m_payload;  // held; null when the packet has no payload
  CPacketView m_view;               // over the packet header
};
