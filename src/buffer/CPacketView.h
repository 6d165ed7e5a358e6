#pragma once
#include <cstdint>

// A non-owning view of a packet header in someone else's bytes: an RTP fixed
// header, the RTP extension header and 24 bytes of this system's own fields.
// The RTP part and SourceId are in network order, the other extension fields
// little-endian. A view over fewer than 40 bytes is not valid: its setters do
// nothing and its getters return 0.
class CPacketView {
 public:
  static constexpr uint32_t kHeaderSize = 40;
  static constexpr uint8_t kVersion = 2;
  static constexpr uint16_t kExtensionLength = 6;

  CPacketView() = default;
  CPacketView(uint8_t* data, uint32_t length) { Attach(data, length); }

  void Attach(uint8_t* data, uint32_t length);
  void Reset();

  bool IsValid() const { return m_bValid; }
  static constexpr uint32_t HeaderSize() { return kHeaderSize; }
  // Whether a received block may be taken as a packet.
  bool IsValidPacket() const;

  uint8_t GetVersion() const;
  void SetVersion(uint8_t value);
  uint8_t GetPadding() const;
  void SetPadding(bool flag);
  uint8_t GetExtension() const;
  void SetExtension(bool flag);
  uint8_t GetCsrcCount() const;
  void SetCsrcCount(uint8_t value);
  uint16_t GetExtensionLength() const;
  void SetExtensionLength(uint16_t value);

  uint8_t GetMarker() const;
  void SetMarker(bool flag);
  uint8_t GetPayloadType() const;
  void SetPayloadType(uint8_t value);
  uint16_t GetSequenceNumber() const;
  void SetSequenceNumber(uint16_t value);
  uint32_t GetTimestamp() const;
  void SetTimestamp(uint32_t value);
  uint32_t GetSsrc() const;
  void SetSsrc(uint32_t value);

  uint8_t GetFrameType() const;
  void SetFrameType(uint8_t value);
  uint8_t GetReservedBits() const;
  void SetReservedBits(uint8_t value);
  uint64_t GetSourceId() const;
  void SetSourceId(uint32_t low, uint32_t high);
  uint16_t GetTotalPacket() const;
  void SetTotalPacket(uint16_t value);
  uint16_t GetPacketSeq() const;
  void SetPacketSeq(uint16_t value);
  uint8_t GetIsFragment() const;
  void SetIsFragment(bool flag);
  uint8_t GetIsDroppable() const;
  void SetIsDroppable(bool flag);
  uint8_t GetBitType() const;
  void SetBitType(uint8_t value);
  uint8_t GetSubSeqInGop() const;
  void SetSubSeqInGop(uint8_t value);
  uint8_t GetCPacketNum() const;
  void SetCPacketNum(uint8_t value);
  uint32_t GetFrameSeq() const;
  void SetFrameSeq(uint32_t value);
  void GetFrameSize(uint16_t* width, uint16_t* height) const;
  void SetFrameSize(uint16_t width, uint16_t height);

 private:
  uint8_t GetBits(uint32_t offset, int shift, uint8_t mask) const;
  void SetBits(uint32_t offset, int shift, uint8_t mask, uint8_t value);

  uint8_t* m_pData = nullptr;
  uint32_t m_dwLength = 0;
  bool m_bValid = false;
  uint8_t m_byExpectedVersion = kVersion;
};

// IsValidPacket on a received block, which is only read.
bool IsValidPacket(const uint8_t* data, uint32_t length);
