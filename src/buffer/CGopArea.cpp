#include "buffer/CGopArea.h"

#include <new>

namespace {

constexpr uint8_t kBitTypeKey = 0;
constexpr uint8_t kBitTypeReference = 1;
constexpr uint8_t kBitTypeIndependent = 2;

// The oldest frame that still holds packets; end() when none does.
template <class Map>
typename Map::iterator FirstNonEmpty(Map& frames) {
  for (auto it = frames.begin(); it != frames.end(); ++it)
    if (!it->second->IsEmpty()) return it;
  return frames.end();
}

}  // namespace

bool CGopArea::AddPacket(CPacket* packet) {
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
  if (frameSeq >= limit) return false;

  auto it = frames->find(frameSeq);
  if (it == frames->end()) {
    std::unique_ptr<CFrameArea> area(new (std::nothrow) CFrameArea(frameSeq));
    if (!area) return false;
    it = frames->emplace(frameSeq, std::move(area)).first;
  }
  if (!it->second->AddPacket(packet)) return false;
  m_nTotalBytes += static_cast<int32_t>(packet->GetLength());
  return true;
}

RefPtr<CPacket> CGopArea::PopPacket(bool* stub) {
  auto ref = FirstNonEmpty(m_mapRefFrames);
  auto ind = FirstNonEmpty(m_mapIndFrames);
  CFrameArea* from = nullptr;
  if (ref != m_mapRefFrames.end() && (ind == m_mapIndFrames.end() || ref->first < ind->first))
    from = ref->second.get();
  else if (ind != m_mapIndFrames.end())
    from = ind->second.get();
  if (!from) return nullptr;
  if (stub) *stub = from->IsStubbed();
  RefPtr<CPacket> packet = from->PopFront();
  m_nTotalBytes -= static_cast<int32_t>(packet->GetLength());
  return packet;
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
  m_nTotalBytes -= static_cast<int32_t>(freed);
  if (frames) *frames += thinned;
  return freed;
}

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
      if (entry.first > m_dwHighestStarted) m_dwHighestStarted = entry.first;
      continue;
    }
    if (frame.IsEmpty()) continue;
    const bool wasStubbed = frame.IsStubbed();
    freed += static_cast<uint32_t>(frame.ReplaceWithStub());
    if (!wasStubbed && frame.IsStubbed()) ++frames;
    if (freed >= target) break;
  }
  return freed;
}

uint32_t CGopArea::DropNewestReference(uint32_t target, uint32_t& frames) {
  uint32_t freed = 0;
  while (!m_mapRefFrames.empty()) {
    auto newest = std::prev(m_mapRefFrames.end());
    const uint32_t frameSeq = newest->first;
    if (frameSeq <= m_dwHighestStarted) break;
    if (newest->second->IsStarted()) {
      m_dwHighestStarted = frameSeq;
      break;
    }
    freed += static_cast<uint32_t>(newest->second->GetTotalBytes());
    m_dwRefLimit = frameSeq;
    m_mapRefFrames.erase(newest);
    ++frames;
    if (freed >= target) break;
  }
  // The GOP is cut off at the dropped reference frames: independent frames
  // are refused from the frame before the oldest dropped one on.
  if (m_dwIndLimit >= m_dwRefLimit) m_dwIndLimit = m_dwRefLimit - 1;
  return freed;
}
