/*
 * Queues the packets of a group of pictures by frame, with key and reference frames in one map and
 * independent frames in another, both ordered by the same frame numbering. AddPacket files a
 * packet under its frame, and the pop functions take it out again. Under load, frames are trimmed,
 * stubbed or dropped, and an upper limit per map then keeps later packets of the cut-off range
 * out. The byte total must match what the frames hold, so whatever removes packets must subtract
 * their lengths exactly once.
 */
#include "buffer/CGopArea.h"

#include <algorithm>
#include <new>

namespace {

constexpr uint8_t kBitTypeKey = 0;
constexpr uint8_t kBitTypeReference = 1;
constexpr uint8_t kBitTypeIndependent = 2;

}  // namespace

bool CGopArea::AddPacket(CPacket* packet, uint32_t nowMs) {
  if (!packet) return false;
  FrameMap* frames = nullptr;
  uint32_t limit = 0;
  switch (packet->GetBitType()) {
    case kBitTypeKey:
    case kBitTypeReference:
      frames = &m_mapRefFrames;
      limit = m_dwRefLimit;
      break;
    case kBitTypeIndependent:
      frames = &m_mapIndFrames;
      limit = m_dwIndLimit;
      break;
    default:
      return false;
  }
  const uint32_t frameSeq = packet->GetFrameSeq();
  // The limit is exclusive: after a cut at frame 20, packets of frame 19 are still taken and those
  // of frame 20 refused.
  if (frameSeq >= limit) return false;

  auto it = frames->find(frameSeq);
  if (it == frames->end()) {
    std::unique_ptr<CFrameArea> area(new (std::nothrow) CFrameArea(frameSeq, nowMs));
    if (!area) return false;
    it = frames->emplace(frameSeq, std::move(area)).first;
  }
  if (!it->second->AddPacket(packet)) return false;
  m_nTotalBytes += static_cast<int32_t>(packet->GetLength());
  return true;
}

RefPtr<CPacket> CGopArea::PopPacket(bool* stub) {
  return PopPacketIf([](uint32_t, bool) { return true; }, stub);
}

// The frame must hold a packet, since the popped one is used without a null check. The stub flag
// describes the frame the packet came from.
RefPtr<CPacket> CGopArea::PopFrom(CFrameArea& frame, bool* stub) {
  if (stub) *stub = frame.IsStubbed();
  RefPtr<CPacket> packet = frame.PopFront();
  m_nTotalBytes -= static_cast<int32_t>(packet->GetLength());
  return packet;
}

// Removes frames numbered `frameSeq` and above from both maps, started ones included, and adjusts
// the byte total itself. `frames` is added to, not set, so a caller can sum over several calls.
uint32_t CGopArea::CutFrom(uint32_t frameSeq, uint32_t* frames) {
  uint32_t freed = 0;
  uint32_t dropped = 0;
  for (FrameMap* map : {&m_mapRefFrames, &m_mapIndFrames}) {
    for (auto it = map->lower_bound(frameSeq); it != map->end(); it = map->erase(it)) {
      if (!it->second->IsEmpty()) ++dropped;
      freed += static_cast<uint32_t>(it->second->GetTotalBytes());
    }
  }
  // Limits only ever go down here; a cut at 30 after one at 20 leaves 20.
  m_dwRefLimit = std::min(m_dwRefLimit, frameSeq);
  m_dwIndLimit = std::min(m_dwIndLimit, frameSeq);
  m_nTotalBytes -= static_cast<int32_t>(freed);
  if (frames) *frames += dropped;
  return freed;
}

uint32_t CGopArea::DropIndependentFrame(uint32_t frameSeq) {
  const auto it = m_mapIndFrames.find(frameSeq);
  if (it == m_mapIndFrames.end()) return 0;
  // The emptied area stays in the map to refuse the frame's late packets. If it were erased,
  // AddPacket would open a new one for them.
  const uint32_t freed = static_cast<uint32_t>(it->second->Discard());
  m_nTotalBytes -= static_cast<int32_t>(freed);
  return freed;
}

uint32_t CGopArea::DropOlderThan(uint32_t cutoffMs, uint32_t* frames) {
  uint32_t freed = 0;
  uint32_t dropped = 0;
  bool reference = false;
  // Started frames finish: the rest of a frame the peer has begun is kept.
  const auto started = [](const CFrameArea& frame) { return frame.IsStarted(); };
  while (CFrameArea* const frame = NextFrame(started, &reference)) {
    // The signed difference survives the wrap of the millisecond clock: arrival 0xFFFFFFF0 against
    // cutoff 0x10 gives -32, so the frame counts as older.
    if (static_cast<int32_t>(frame->GetArrivalMs() - cutoffMs) >= 0) break;
    if (reference) {
      if (frame->IsStarted()) break;
      // Later frames build on a reference frame, so an expired one takes everything after it
      // along. CutFrom has already lowered the byte total, so only the result is added here.
      freed += CutFrom(frame->GetFrameSeq(), &dropped);
      break;
    }
    ++dropped;
    const uint32_t bytes = static_cast<uint32_t>(frame->Clear());
    m_nTotalBytes -= static_cast<int32_t>(bytes);
    freed += bytes;
  }
  if (frames) *frames += dropped;
  return freed;
}

uint32_t CGopArea::FramesHeld() const {
  uint32_t held = 0;
  for (const FrameMap* map : {&m_mapRefFrames, &m_mapIndFrames})
    for (const auto& entry : *map) held += entry.second->IsEmpty() ? 0 : 1;
  // Areas remain in the maps after their packets have been sent or cleared, so empty ones are not
  // counted.
  return held;
}

uint32_t CGopArea::Reduce(int level, uint32_t target, uint32_t* frames) {
  uint32_t freed = 0;
  uint32_t thinned = 0;
  switch (level) {
    case REDUCE_TRIM_INDEPENDENT:
      freed = TrimIndependent(target, thinned);
      break;
    case REDUCE_STUB_INDEPENDENT:
      freed = StubIndependent(target, thinned);
      break;
    case REDUCE_DROP_REFERENCE:
      freed = DropNewestReference(target, thinned);
      break;
    default:
      return 0;
  }
  // The three level functions only report the bytes they freed; the total is lowered here, once
  // for all of them.
  m_nTotalBytes -= static_cast<int32_t>(freed);
  if (frames) *frames += thinned;
  return freed;
}

// Goes from the lowest frame number up and stops once the target is met: with a target of 1000 and
// droppable tails of 600, 500 and 400 bytes, it frees 1100 and leaves the third alone.
uint32_t CGopArea::TrimIndependent(uint32_t target, uint32_t& frames) {
  uint32_t freed = 0;
  for (auto& entry : m_mapIndFrames) {
    if (entry.second->IsStarted()) continue;
    const uint32_t stripped = entry.second->StripDroppable();
    if (stripped > 0) ++frames;
    freed += stripped;
    if (freed >= target) break;
  }
  return freed;
}

uint32_t CGopArea::StubIndependent(uint32_t target, uint32_t& frames) {
  uint32_t freed = 0;
  for (auto& entry : m_mapIndFrames) {
    CFrameArea& frame = *entry.second;
    if (frame.IsStarted()) {
      // DropNewestReference reads this mark and leaves reference frames at or below it alone.
      if (entry.first > m_dwHighestStarted) m_dwHighestStarted = entry.first;
      continue;
    }
    if (frame.IsEmpty()) continue;
    // A frame stubbed earlier frees 0 and must not be counted again; one that could not get its
    // stub is not counted either.
    const bool wasStubbed = frame.IsStubbed();
    freed += static_cast<uint32_t>(frame.ReplaceWithStub());
    if (!wasStubbed && frame.IsStubbed()) ++frames;
    if (freed >= target) break;
  }
  return freed;
}

// Works backwards from the highest reference frame, because dropping the newest first costs the
// fewest dependent frames. It stops at the target, at a started frame, or at the first reference
// frame when that one is to be kept.
uint32_t CGopArea::DropNewestReference(uint32_t target, uint32_t& frames) {
  uint32_t freed = 0;
  while (!m_mapRefFrames.empty()) {
    auto newest = std::prev(m_mapRefFrames.end());
    if (m_bKeepFirstReference && newest == m_mapRefFrames.begin()) break;
    const uint32_t frameSeq = newest->first;
    if (frameSeq <= m_dwHighestStarted) break;
    if (newest->second->IsStarted()) {
      m_dwHighestStarted = frameSeq;
      break;
    }
    freed += static_cast<uint32_t>(newest->second->GetTotalBytes());
    // Lowered with each drop, so the limit ends at the oldest frame dropped and its late packets
    // are refused.
    m_dwRefLimit = frameSeq;
    m_mapRefFrames.erase(newest);
    ++frames;
    if (freed >= target) break;
  }
  // The GOP is cut off at the dropped reference frames: independent frames
  // are refused from the frame before the oldest dropped one on, and those
  // already waiting there go too, since they depend on what was dropped.
  if (m_dwIndLimit >= m_dwRefLimit) m_dwIndLimit = m_dwRefLimit - 1;
  // Dropping reference frames 30 and 20 leaves a reference limit of 20 and an independent limit of
  // at most 19, so waiting independent frames from there on go. At 0xFFFFFFFF no reference frame
  // has been cut and nothing follows.
  if (m_dwRefLimit != 0xFFFFFFFF) freed += DropIndependentFrom(m_dwIndLimit, frames);
  return freed;
}

// Unlike CutFrom, this spares started frames and leaves the byte total to Reduce.
uint32_t CGopArea::DropIndependentFrom(uint32_t frameSeq, uint32_t& frames) {
  uint32_t freed = 0;
  for (auto it = m_mapIndFrames.lower_bound(frameSeq); it != m_mapIndFrames.end();) {
    if (it->second->IsStarted()) {
      ++it;
      continue;
    }
    if (!it->second->IsEmpty()) ++frames;
    freed += static_cast<uint32_t>(it->second->GetTotalBytes());
    it = m_mapIndFrames.erase(it);
  }
  return freed;
}
