/*
 * Fills a packet by one of two paths: a fresh default header over a payload, or the first 40 bytes
 * of a received block with the rest copied as payload. Both set the payload before
 * SetHeaderLength, which stamps the record length and attaches the view the field setters write
 * through. A failed build or parse returns before any member changes.
 */
#include "buffer/CPacket.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/ByteOrder.h"

CPacket* CPacket::Create() { return new (std::nothrow) CPacket(); }

bool CPacket::BuildFromPayload(const uint8_t* payload, uint32_t length) {
  return BuildOver(SharedPayload::Copy(payload, length));
}

bool CPacket::BuildOver(const RefPtr<SharedPayload>& payload) {
  // The limit keeps header plus payload within GetLength's 32 bits.
  if (!payload || payload->Size() > UINT32_MAX - CPacketView::kHeaderSize) return false;
  m_payload = payload;
  std::memset(Header(), 0, CPacketView::kHeaderSize);
  SetHeaderLength(CPacketView::kHeaderSize);
  m_view.SetVersion(CPacketView::kVersion);
  m_view.SetExtension(true);
  m_view.SetExtensionLength(CPacketView::kExtensionLength);
  // Not zero, since IsValidPacket refuses a zero SourceId.
  m_view.SetSourceId(0xFFFFFFFF, 0xFFFFFFFF);
  return true;
}

bool CPacket::ParseFrom(const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return false;
  // 100 bytes give a 40-byte header and 60 of payload; 30 give a short header, no payload and an
  // invalid view.
  const uint32_t header = std::min(length, CPacketView::kHeaderSize);
  RefPtr<SharedPayload> payload;
  if (length > header) {
    payload = SharedPayload::Copy(data + header, length - header);
    if (!payload) return false;
  }
  m_payload = payload;
  std::memcpy(Header(), data, header);
  SetHeaderLength(header);
  return true;
}

void CPacket::CopyHeaderFrom(const CPacket& other) {
  if (&other == this || m_dwHeaderLength < CPacketView::kHeaderSize ||
      other.m_dwHeaderLength < CPacketView::kHeaderSize)
    return;
  std::memcpy(Header(), other.GetHeader(), CPacketView::kHeaderSize);
}

void CPacket::SetHeaderLength(uint32_t length) {
  m_dwHeaderLength = length;
  std::memcpy(m_head, StreamRecord::kMagicTag, sizeof StreamRecord::kMagicTag);
  // GetLength reads m_dwHeaderLength and m_payload, so both must be current: 40 + 60 writes 100.
  zemrix::WriteLe32(m_head + 4, GetLength());
  m_view.Attach(Header(), length);
}

uint8_t* CPacket::GetPayload() {
  // Shared and never written by the library; the interface's pointer is not const.
  return m_payload ? const_cast<uint8_t*>(m_payload->Data()) : nullptr;
}

uint32_t CPacket::GetPayloadLen() const { return m_payload ? m_payload->Size() : 0; }
