/*
 * Spreads outgoing audio packets over a table of link slots and passes received packets and link
 * closes up to the owner. ReserveSlot sets the lowest link number a slot will take, AcceptLink
 * puts a strategy over the connected peer into it, and ReleaseLink stops that strategy. The
 * strategies change on one thread, while closes arrive on others and touch just the atomic state.
 */
#include "transport/CAudioSession.h"

#include <new>

#include "buffer/CPacket.h"
#include "frame/ZemrixStats.h"
#include "transport/ISessionOwner.h"

namespace {

constexpr int kSlotMode = 1;
constexpr uint32_t kLinked = 1;
constexpr int kAudioMediaType = 0;

}  // namespace

CAudioSession::CAudioSession(ISessionOwner* owner) : m_pOwner(owner) {}

CAudioSession::~CAudioSession() { StopAll(); }

bool CAudioSession::Start(int mode, uint16_t* port) {
  m_nMode = mode;
  // Only the slot table exists; another mode would be a success that
  // carries nothing.
  return mode == kSlotMode;
}

void CAudioSession::StopAll() {
  for (AudioSlot& slot : m_vecSlots) ReleaseStrategy(slot);
}

void CAudioSession::ReleaseStrategy(AudioSlot& slot) {
  // The slot gives up its reference first; the local one keeps the strategy alive until Stop has
  // returned.
  RefPtr<IMediaStrategy> strategy = std::move(slot.pStrategy);
  if (strategy) strategy->Stop();
}

void CAudioSession::ReserveSlot(uint32_t slot, uint32_t linkNumber) {
  if (slot >= kSlotCount || linkNumber == 0) return;
  AudioSlot& s = m_vecSlots[slot];
  ReleaseStrategy(s);
  s.dwState = 0;
  s.dwLinkNumber = linkNumber;
}

void CAudioSession::AcceptLink(const LinkKey* key, Larkspan::INetPeer* peer, bool* taken) {
  if (taken) *taken = false;
  if (!key || !peer || key->dwMmidLow >= kSlotCount) return;
  AudioSlot& s = m_vecSlots[key->dwMmidLow];
  // A slot reserved with 5 refuses link 4 and takes 5 or 7; an unreserved slot takes none.
  if (s.dwLinkNumber == 0 || s.dwLinkNumber > key->dwLinkNumber) return;
  // Stopped before the new state is set, since a late close of the old link would otherwise mark
  // the new one unlinked.
  ReleaseStrategy(s);
  RefPtr<IMediaStrategy> strategy =
      RefPtr<IMediaStrategy>::Adopt(new (std::nothrow) CAudioStrategy_TCP(key, this, peer, m_peerDeleter));
  // Without memory for a strategy the link stays the caller's, which closes it.
  if (!strategy) return;
  if (taken) *taken = true;
  const uint32_t linkNumber = s.dwLinkNumber;
  const uint32_t state = s.dwState;
  // Linked before the peer's events flow: a close they report at once must
  // find the slot linked, so that its state 0 sticks.
  s.dwLinkNumber = key->dwLinkNumber;
  s.pStrategy = strategy;
  s.dwState = kLinked;
  if (strategy->Init()) return;
  // Stopping closes and frees the peer. No event of it has run.
  s.pStrategy.Reset();
  strategy->Stop();
  // With the old number back, a slot reserved with 5 still takes link 5 after link 7 failed.
  // *taken stays true, because the peer is already freed.
  s.dwLinkNumber = linkNumber;
  s.dwState = state;
}

void CAudioSession::ReleaseLink(const LinkKey* key, bool* released) {
  if (released) *released = false;
  if (!key || key->dwMmidLow >= kSlotCount) return;
  AudioSlot& s = m_vecSlots[key->dwMmidLow];
  // The numbers must match, so a late release for an earlier link leaves its successor alone.
  if (s.dwLinkNumber != 0 && s.dwLinkNumber == key->dwLinkNumber) ReleaseStrategy(s);
}

void CAudioSession::SendPacket(CPacket* packet) {
  if (!packet) return;
  // Starts after the slot used last: cursor 15 tries slot 15, becomes 16, and then yields slot 0.
  // With no linked slot the packet is dropped after one round.
  for (int tries = 0; tries < kSlotCount; ++tries) {
    const int32_t index = m_nCursor % kSlotCount;
    m_nCursor = index + 1;
    AudioSlot& s = m_vecSlots[index];
    if (s.dwLinkNumber != 0 && s.dwState == kLinked && s.pStrategy) {
      s.pStrategy->PushPacket(packet);
      return;
    }
  }
}

void CAudioSession::OnPacket(CPacket* packet) {
  if (m_pOwner) m_pOwner->OnSessionPacket(packet);
}

void CAudioSession::OnLinkClosed(const LinkKey* key) {
  if (!key || key->dwMmidLow >= kSlotCount) return;
  // The strategy must not be released here: it calls with its non-recursive mutex held, and Stop
  // would lock that again.
  m_vecSlots[key->dwMmidLow].dwState = 0;
  if (m_pOwner) m_pOwner->OnSessionLinkClosed(kAudioMediaType, key);
}

uint32_t CAudioSession::CollectLinkStats(ZemrixLinkStats* links, uint32_t capacity) const {
  uint32_t count = 0;
  for (uint32_t slot = 0; slot < kSlotCount && count < capacity; ++slot) {
    const AudioSlot& entry = m_vecSlots[slot];
    // A closed link not yet released is still listed, with 0 connections.
    if (!entry.pStrategy) continue;
    ZemrixLinkStats& link = links[count++];
    link = ZemrixLinkStats{};
    link.nMediaType = 0;
    link.dwSourceLow = slot;
    link.dwLinkNumber = entry.dwLinkNumber;
    link.dwConnections = entry.pStrategy->GetLinkCount();
  }
  return count;
}
