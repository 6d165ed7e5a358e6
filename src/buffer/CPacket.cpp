#include "buffer/CPacket.h"

#include <cstring>
#include <new>

CPacket* CPacket::Create() { return new (std::nothrow) CPacket(); }

bool CPacket::BuildFromPayload(const uint8_t* payload, uint32_t length) {
  constexpr uint32_t kHeader = CPacketView::kHeaderSize;
  if (!payload || length == 0 || length > UINT32_MAX - kHeader) return false;
  ByteBuffer storage;
  if (!storage.Allocate(kHeader + length)) return false;
  std::memset(storage.Data(), 0, kHeader);
  std::memcpy(storage.Data() + kHeader, payload, length);
  m_storage = std::move(storage);
  m_view.Attach(m_storage.Data(), m_storage.Size());
  m_view.SetVersion(CPacketView::kVersion);
  m_view.SetExtension(true);
  m_view.SetExtensionLength(CPacketView::kExtensionLength);
  m_view.SetSourceId(0xFFFFFFFF, 0xFFFFFFFF);
  return true;
}

bool CPacket::ParseFrom(const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return false;
  if (!m_storage.Assign(data, length)) return false;
  m_view.Attach(m_storage.Data(), m_storage.Size());
  return true;
}

void CPacket::CopyHeaderFrom(const CPacket& other) {
  if (&other == this || GetLength() < CPacketView::kHeaderSize ||
      other.GetLength() < CPacketView::kHeaderSize)
    return;
  std::memcpy(m_storage.Data(), other.m_storage.Data(), CPacketView::kHeaderSize);
}

uint8_t* CPacket::GetPayload() {
  return GetLength() > CPacketView::kHeaderSize ? m_storage.Data() + CPacketView::kHeaderSize
                                                : nullptr;
}

uint32_t CPacket::GetPayloadLen() const {
  return GetLength() > CPacketView::kHeaderSize ? GetLength() - CPacketView::kHeaderSize : 0;
}
