/*
 * Collects one frame's packets in a map ordered by PacketSeq and hands them out from the lowest.
 * The byte total follows each insertion and removal. Flags record what has happened to the frame:
 * once a packet is popped it can no longer be stripped or stubbed, and once it is stubbed or
 * discarded it takes no more packets.
 */
#include "buffer/CFrameArea.h"

namespace {

// Once the droppable tail is gone, the packets kept count only themselves.
void DropDroppableCount(CPacket& packet) {
  // With 10 packets in total and 3 droppable, this leaves 7 and 0. A second call subtracts 0 and
  // changes nothing.
  packet.SetTotalPacket(static_cast<uint16_t>(packet.GetTotalPacket() - packet.GetCPacketNum()));
  packet.SetCPacketNum(0);
}

constexpr uint8_t kStubPayload = 0x30;

}  // namespace

CFrameArea::~CFrameArea() { Clear(); }

bool CFrameArea::AddPacket(CPacket* packet) {
  if (!packet || m_bStubbed || m_bDiscarded || packet->GetFrameSeq() != m_dwFrameSeq) return false;
  if (!m_bDroppableAccepted) {
    if (packet->GetIsDroppable()) return false;
    // A packet arriving after the strip still carries the old counts and must agree with those
    // already corrected.
    DropDroppableCount(*packet);
  }
  auto inserted = m_mapPackets.emplace(packet->GetPacketSeq(), RefPtr<CPacket>(packet));
  // A repeated PacketSeq is refused before its bytes are counted.
  if (!inserted.second) return false;
  m_nTotalBytes += static_cast<int32_t>(packet->GetLength());
  return true;
}

RefPtr<CPacket> CFrameArea::PopFront() {
  if (m_mapPackets.empty()) return nullptr;
  auto first = m_mapPackets.begin();
  RefPtr<CPacket> packet = std::move(first->second);
  m_mapPackets.erase(first);
  m_bStarted = true;
  m_nTotalBytes -= static_cast<int32_t>(packet->GetLength());
  return packet;
}

uint32_t CFrameArea::StripDroppable() {
  // A stub has nothing droppable, and its TotalPacket of 1 must stay.
  if (!m_bDroppableAccepted || m_bStarted || m_bStubbed) return 0;
  m_bDroppableAccepted = false;
  uint32_t freed = 0;
  while (!m_mapPackets.empty()) {
    // Only an unbroken droppable run at the highest PacketSeq goes; the first packet that must be
    // kept ends it.
    auto last = std::prev(m_mapPackets.end());
    if (!last->second->GetIsDroppable()) break;
    freed += last->second->GetLength();
    m_mapPackets.erase(last);
  }
  m_nTotalBytes -= static_cast<int32_t>(freed);
  for (auto& entry : m_mapPackets) DropDroppableCount(*entry.second);
  return freed;
}

int32_t CFrameArea::ReplaceWithStub() {
  if (m_bStubbed || m_bStarted || m_mapPackets.empty()) return 0;
  // Without memory for the stub the frame stays as it is.
  RefPtr<CPacket> stub = RefPtr<CPacket>::Adopt(CPacket::Create());
  if (!stub || !stub->BuildFromPayload(&kStubPayload, 1)) return 0;
  m_bStubbed = true;
  // The header is copied before Clear, which may release the packet it comes from.
  stub->CopyHeaderFrom(*m_mapPackets.begin()->second);
  stub->SetIsDroppable(false);
  stub->SetPacketSeq(0);
  stub->SetTotalPacket(1);

  const int32_t held = Clear();
  const int32_t stubLength = static_cast<int32_t>(stub->GetLength());
  m_mapPackets.emplace(0u, std::move(stub));
  m_nTotalBytes += stubLength;
  // With 3000 bytes held and a stub of length 20, the result is 2980.
  return held - stubLength;
}

int32_t CFrameArea::Clear() {
  const int32_t held = m_nTotalBytes;
  for (auto& entry : m_mapPackets) m_nTotalBytes -= static_cast<int32_t>(entry.second->GetLength());
  m_mapPackets.clear();
  return held;
}

int32_t CFrameArea::Discard() {
  // The flag outlasts the clearing, so late packets cannot refill the frame.
  m_bDiscarded = true;
  return Clear();
}
