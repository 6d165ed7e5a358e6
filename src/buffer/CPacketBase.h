#pragma once
#include <cstdint>

// The packet as callers see it: reference counting, the payload and the
// header fields. The order of the operations is the table layout and fixed.
// On a packet whose header is not valid every setter does nothing and every
// getter returns 0.
class CPacketBase {
 public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  // Payload after the 40-byte header; null (and 0) when there is none.
  virtual uint8_t* GetPayload() = 0;
  virtual uint32_t GetPayloadLen() const = 0;
  virtual void Reserved1(uint32_t value) = 0;
  virtual float Reserved2() const = 0;
  virtual void SetSourceId(uint32_t low, uint32_t high) = 0;
  virtual uint64_t GetSourceId() const = 0;
  // Keeps the low 7 bits; Marker is left as it is.
  virtual void SetPayloadType(uint8_t value) = 0;
  virtual uint8_t GetPayloadType() const = 0;
  virtual void SetTimestamp(uint32_t value) = 0;
  virtual uint32_t GetTimestamp() const = 0;
  virtual void SetFrameSeq(uint32_t value) = 0;
  virtual uint32_t GetFrameSeq() const = 0;
  virtual void SetFrameType(uint8_t value) = 0;
  virtual uint8_t GetFrameType() const = 0;
  virtual void SetSubSeqInGop(uint8_t value) = 0;
  virtual uint8_t GetSubSeqInGop() const = 0;
  virtual void SetFrameTypeAlt(uint8_t value) = 0;
  virtual uint8_t GetFrameTypeAlt() const = 0;
  virtual void SetReservedBits(uint8_t value) = 0;
  virtual uint8_t GetReservedBits() const = 0;
  virtual void SetFrameSize(uint16_t width, uint16_t height) = 0;
  virtual void GetFrameSize(uint16_t* width, uint16_t* height) const = 0;
  virtual void SetMarker(bool flag) = 0;
  virtual uint8_t GetMarker() const = 0;
  virtual void SetBitType(uint8_t value) = 0;
  virtual uint8_t GetBitType() const = 0;
  virtual void SetIsDroppable(bool flag) = 0;
  virtual uint8_t GetIsDroppable() const = 0;
  virtual void SetPacketSeq(uint16_t value) = 0;
  virtual uint16_t GetPacketSeq() const = 0;
  virtual void SetTotalPacket(uint16_t value) = 0;
  virtual uint16_t GetTotalPacket() const = 0;
  virtual void SetCPacketNum(uint8_t value) = 0;
  virtual uint8_t GetCPacketNum() const = 0;

 protected:
  ~CPacketBase() = default;
};
