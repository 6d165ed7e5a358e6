#include "buffer/CPacket.h"

#include <algorithm>
#include <cstring>
#include <new>

CPacket* CPacket::Create() { return new (std::nothrow) CPacket(); }

bool CPacket::BuildFromPayload(const uint8_t* payload, uint32_t length) {
  return BuildOver(SharedPayload::Copy(payload, length));
}

bool CPacket::BuildOver(const RefPtr<SharedPayload>& payload) {
  if (!payload || payload->Size() > UINT32_MAX - CPacketView::kHeaderSize) return false;
  m_payload = payload;
  std::memset(m_header, 0, sizeof m_header);
  SetHeaderLength(CPacketView::kHeaderSize);
  m_view.SetVersion(CPacketView::kVersion);
  m_view.SetExtension(true);
  m_view.SetExtensionLength(CPacketView::kExtensionLength);
  m_view.SetSourceId(0xFFFFFFFF, 0xFFFFFFFF);
  return true;
}

bool CPacket::ParseFrom(const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return false;
  const uint32_t header = std::min(length, CPacketView::kHeaderSize);
  RefPtr<SharedPayload> payload;
  if (length > header) {
    payload = SharedPayload::Copy(data + header, length - header);
    if (!payload) return false;
  }
  m_payload = payload;
  std::memcpy(m_header, data, header);
  SetHeaderLength(header);
  return true;
}

void CPacket::CopyHeaderFrom(const CPacket& other) {
  if (&other == this || m_dwHeaderLength < CPacketView::kHeaderSize ||
      other.m_dwHeaderLength < CPacketView::kHeaderSize)
    return;
  std::memcpy(m_header, other.m_header, CPacketView::kHeaderSize);
}

void CPacket::CopyBytes(uint32_t offset, uint32_t length, uint8_t* out) const {
  uint32_t at = 0;
  if (offset < m_dwHeaderLength) {
    at = std::min(length, m_dwHeaderLength - offset);
    std::memcpy(out, m_header + offset, at);
  }
  if (length > at) std::memcpy(out + at, m_payload->Data() + (offset + at - m_dwHeaderLength), length - at);
}

void CPacket::SetHeaderLength(uint32_t length) {
  m_dwHeaderLength = length;
  m_view.Attach(m_header, length);
}

uint8_t* CPacket::GetPayload() {
  // Shared and never written by the library; the interface's pointer is not const.
  return m_payload ? const_cast<uint8_t*>(m_payload->Data()) : nullptr;
}

uint32_t CPacket::GetPayloadLen() const { return m_payload ? m_payload->Size() : 0; }
