/*
 * Reads and writes the fields of a 40-byte packet header in place, straight in the caller's bytes.
 * Attach decides once whether the block is long enough, and the accessors test that flag before
 * they touch memory, so the fixed offsets need no bounds checks of their own. Fields of a byte or
 * less go through GetBits and SetBits, which leave neighbouring bits alone; wider ones go through
 * the byte-order helpers. IsValidPacket combines the getters to judge a whole header. The bytes
 * must stay alive for as long as the view is used.
 */
#include "buffer/CPacketView.h"

#include "platform/ByteOrder.h"

using namespace zemrix;

namespace {

// Byte offsets of the header fields.
constexpr uint32_t kOffFlags = 0;          // Version, Padding, Extension, CsrcCount
constexpr uint32_t kOffMarkerType = 1;     // Marker, PayloadType
constexpr uint32_t kOffSequence = 2;
constexpr uint32_t kOffTimestamp = 4;
constexpr uint32_t kOffSsrc = 8;
constexpr uint32_t kOffFrameType = 12;     // FrameType, ReservedBits
// In RTP this counts the 32-bit words after the 4-byte extension header: 6 words are the 24 bytes
// from offset 16 to 40.
constexpr uint32_t kOffExtLength = 14;
constexpr uint32_t kOffSourceLow = 16;
constexpr uint32_t kOffTotalPacket = 20;
constexpr uint32_t kOffPacketSeq = 22;
constexpr uint32_t kOffPacketFlags = 24;   // IsFragment, IsDroppable
constexpr uint32_t kOffBitType = 25;
constexpr uint32_t kOffSubSeqInGop = 26;
constexpr uint32_t kOffCPacketNum = 27;
constexpr uint32_t kOffFrameSeq = 28;
constexpr uint32_t kOffWidth = 32;
constexpr uint32_t kOffHeight = 34;
// The upper half of SourceId, stored apart from the lower half at 16; its four bytes end the
// header at 40.
constexpr uint32_t kOffSourceHigh = 36;

}  // namespace

// A failed attach also drops the earlier view, so later calls cannot reach the old bytes by
// mistake.
void CPacketView::Attach(uint8_t* data, uint32_t length) {
  if (data && length >= kHeaderSize) {
    m_pData = data;
    m_dwLength = length;
    m_bValid = true;
  } else {
    Reset();
  }
}

void CPacketView::Reset() {
  m_pData = nullptr;
  m_dwLength = 0;
  m_bValid = false;
}

bool CPacketView::IsValidPacket() const {
  if (!m_bValid) return false;
  // With version 2 expected, the first byte must be exactly 0x90: version in the top two bits,
  // extension bit set, no padding, no CSRCs.
  if (GetVersion() != m_byExpectedVersion || GetPadding() != 0 || GetExtension() != 1 ||
      GetCsrcCount() != 0)
    return false;
  uint8_t payloadType = GetPayloadType();
  // RTCP types 200 to 204 fill this whole byte; with the marker bit masked off they read as 72 to
  // 76 (200 & 0x7F = 72).
  if (payloadType >= 72 && payloadType <= 76) return false;  // RTCP's range
  if (GetExtensionLength() != kExtensionLength) return false;
  return GetSourceId() != 0;
}

uint8_t CPacketView::GetBits(uint32_t offset, int shift, uint8_t mask) const {
  return m_bValid ? static_cast<uint8_t>((m_pData[offset] >> shift) & mask) : 0;
}

void CPacketView::SetBits(uint32_t offset, int shift, uint8_t mask, uint8_t value) {
  if (!m_bValid) return;
  // Clears only the field's own bits, then ORs in the value cut to the mask: with Marker set
  // (0x80), payload type 96 gives 0x80 | 0x60 = 0xE0. A value too large is truncated, not refused:
  // 200 becomes 72.
  uint8_t keep = static_cast<uint8_t>(m_pData[offset] & ~(mask << shift));
  m_pData[offset] = static_cast<uint8_t>(keep | ((value & mask) << shift));
}

uint8_t CPacketView::GetVersion() const { return GetBits(kOffFlags, 6, 0x3); }
void CPacketView::SetVersion(uint8_t value) { SetBits(kOffFlags, 6, 0x3, value); }
uint8_t CPacketView::GetPadding() const { return GetBits(kOffFlags, 5, 0x1); }
void CPacketView::SetPadding(bool flag) { SetBits(kOffFlags, 5, 0x1, flag); }
uint8_t CPacketView::GetExtension() const { return GetBits(kOffFlags, 4, 0x1); }
void CPacketView::SetExtension(bool flag) { SetBits(kOffFlags, 4, 0x1, flag); }
uint8_t CPacketView::GetCsrcCount() const { return GetBits(kOffFlags, 0, 0xF); }
void CPacketView::SetCsrcCount(uint8_t value) { SetBits(kOffFlags, 0, 0xF, value); }

uint16_t CPacketView::GetExtensionLength() const {
  return m_bValid ? ReadBe16(m_pData + kOffExtLength) : 0;
}
void CPacketView::SetExtensionLength(uint16_t value) {
  if (m_bValid) WriteBe16(m_pData + kOffExtLength, value);
}

uint8_t CPacketView::GetMarker() const { return GetBits(kOffMarkerType, 7, 0x1); }
void CPacketView::SetMarker(bool flag) { SetBits(kOffMarkerType, 7, 0x1, flag); }
uint8_t CPacketView::GetPayloadType() const { return GetBits(kOffMarkerType, 0, 0x7F); }
void CPacketView::SetPayloadType(uint8_t value) { SetBits(kOffMarkerType, 0, 0x7F, value); }

uint16_t CPacketView::GetSequenceNumber() const {
  return m_bValid ? ReadBe16(m_pData + kOffSequence) : 0;
}
void CPacketView::SetSequenceNumber(uint16_t value) {
  if (m_bValid) WriteBe16(m_pData + kOffSequence, value);
}
uint32_t CPacketView::GetTimestamp() const {
  return m_bValid ? ReadBe32(m_pData + kOffTimestamp) : 0;
}
void CPacketView::SetTimestamp(uint32_t value) {
  if (m_bValid) WriteBe32(m_pData + kOffTimestamp, value);
}
uint32_t CPacketView::GetSsrc() const { return m_bValid ? ReadBe32(m_pData + kOffSsrc) : 0; }
void CPacketView::SetSsrc(uint32_t value) {
  if (m_bValid) WriteBe32(m_pData + kOffSsrc, value);
}

// FrameType takes bits 7-6 and ReservedBits bits 5-4, so 2 and 1 make 0x90. SetBits keeps the low
// four bits, which have no accessor here.
uint8_t CPacketView::GetFrameType() const { return GetBits(kOffFrameType, 6, 0x3); }
void CPacketView::SetFrameType(uint8_t value) { SetBits(kOffFrameType, 6, 0x3, value); }
uint8_t CPacketView::GetReservedBits() const { return GetBits(kOffFrameType, 4, 0x3); }
void CPacketView::SetReservedBits(uint8_t value) { SetBits(kOffFrameType, 4, 0x3, value); }

uint64_t CPacketView::GetSourceId() const {
  if (!m_bValid) return 0;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined;
  // low 1 and high 2 give 0x200000001.
  return ReadBe32(m_pData + kOffSourceLow) | (uint64_t{ReadBe32(m_pData + kOffSourceHigh)} << 32);
}
void CPacketView::SetSourceId(uint32_t low, uint32_t high) {
  if (!m_bValid) return;
  WriteBe32(m_pData + kOffSourceLow, low);
  WriteBe32(m_pData + kOffSourceHigh, high);
}

uint16_t CPacketView::GetTotalPacket() const {
  // Little-endian, unlike the RTP fields: 3 is stored as 03 00, which a big-endian read would turn
  // into 768.
  return m_bValid ? ReadLe16(m_pData + kOffTotalPacket) : 0;
}
void CPacketView::SetTotalPacket(uint16_t value) {
  if (m_bValid) WriteLe16(m_pData + kOffTotalPacket, value);
}
uint16_t CPacketView::GetPacketSeq() const {
  return m_bValid ? ReadLe16(m_pData + kOffPacketSeq) : 0;
}
void CPacketView::SetPacketSeq(uint16_t value) {
  if (m_bValid) WriteLe16(m_pData + kOffPacketSeq, value);
}

uint8_t CPacketView::GetIsFragment() const { return GetBits(kOffPacketFlags, 0, 0x1); }
// Shares its byte with IsDroppable in bit 1; both set make 3.
void CPacketView::SetIsFragment(bool flag) { SetBits(kOffPacketFlags, 0, 0x1, flag); }
uint8_t CPacketView::GetIsDroppable() const { return GetBits(kOffPacketFlags, 1, 0x1); }
void CPacketView::SetIsDroppable(bool flag) { SetBits(kOffPacketFlags, 1, 0x1, flag); }

uint8_t CPacketView::GetBitType() const { return GetBits(kOffBitType, 0, 0xFF); }
void CPacketView::SetBitType(uint8_t value) { SetBits(kOffBitType, 0, 0xFF, value); }
uint8_t CPacketView::GetSubSeqInGop() const { return GetBits(kOffSubSeqInGop, 0, 0xFF); }
void CPacketView::SetSubSeqInGop(uint8_t value) { SetBits(kOffSubSeqInGop, 0, 0xFF, value); }
uint8_t CPacketView::GetCPacketNum() const { return GetBits(kOffCPacketNum, 0, 0xFF); }
void CPacketView::SetCPacketNum(uint8_t value) { SetBits(kOffCPacketNum, 0, 0xFF, value); }

uint32_t CPacketView::GetFrameSeq() const {
  return m_bValid ? ReadLe32(m_pData + kOffFrameSeq) : 0;
}
void CPacketView::SetFrameSeq(uint32_t value) {
  if (m_bValid) WriteLe32(m_pData + kOffFrameSeq, value);
}

void CPacketView::GetFrameSize(uint16_t* width, uint16_t* height) const {
  // On an invalid view the outputs are set to 0 rather than left alone; either pointer may be null
  // to skip that half.
  if (width) *width = m_bValid ? ReadLe16(m_pData + kOffWidth) : 0;
  if (height) *height = m_bValid ? ReadLe16(m_pData + kOffHeight) : 0;
}
void CPacketView::SetFrameSize(uint16_t width, uint16_t height) {
  if (!m_bValid) return;
  WriteLe16(m_pData + kOffWidth, width);
  WriteLe16(m_pData + kOffHeight, height);
}

// The temporary view lives only for the check; null data or fewer than 40 bytes leave it invalid,
// so the answer is false.
bool IsValidPacket(const uint8_t* data, uint32_t length) {
  // The check only reads through the view.
  return CPacketView(const_cast<uint8_t*>(data), length).IsValidPacket();
}
