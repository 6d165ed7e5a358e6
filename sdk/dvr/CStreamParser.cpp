/*
 * Holds an Annex B splitter behind a header check: Open must accept a stream header before Input
 * passes bytes on, and Next then pops whole access units into m_current, whose bytes the caller
 * only borrows.
 */
#include "dvr/CStreamParser.h"

#include "dvr/DvrStreamHeader.h"

namespace dvrsim {
namespace {

// No access unit of the simulated cameras comes near this.
constexpr size_t kMaxPendingBytes = 8u << 20;

uint32_t PacketType(sdksim::AccessUnitKind kind) {
  switch (kind) {
    case sdksim::AccessUnitKind::Key: return kAnalyzeKeyFrame;
    case sdksim::AccessUnitKind::Reference: return kAnalyzeRefFrame;
    case sdksim::AccessUnitKind::NonReference: return kAnalyzeNonRefFrame;
  }
  return 0;
}

}  // namespace

bool CStreamParser::Open(const uint8_t* header) {
  if (!IsStreamHeader(header)) {
    return false;
  }
  // Opening again drops bytes left from the earlier stream, while m_dwGiven goes on counting.
  m_splitter.Clear();
  m_bOpen = true;
  return true;
}

bool CStreamParser::Input(const uint8_t* data, uint32_t length) {
  if (!m_bOpen || (!data && length > 0)) {
    return false;
  }
  m_splitter.Push(data, length);
  // Checked after the push, so the block that crosses 8 MiB is dropped with the rest; the parser
  // stays open.
  if (m_splitter.PendingBytes() > kMaxPendingBytes) {
    m_splitter.Clear();
    return false;
  }
  return true;
}

bool CStreamParser::Next(AnalyzePacket* packet) {
  if (!packet || !m_splitter.Pop(m_current)) {
    return false;
  }
  packet->dwPacketType = PacketType(m_current.kind);
  packet->pPacketBuffer = m_current.bytes.data();
  packet->dwPacketSize = static_cast<uint32_t>(m_current.bytes.size());
  ++m_dwGiven;
  return true;
}

}  // namespace dvrsim
