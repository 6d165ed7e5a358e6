#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "buffer/CFrameArea.h"
#include "buffer/CPacket.h"
#include "frame/RefPtr.h"

// The packets of one GOP on the sending side of a video link, filed frame by
// frame and handed out in frame order. Key and reference frames (BitType 0, 1)
// are only dropped from the newest end, after which later ones are refused;
// independent frames (BitType 2) are trimmed or stubbed one by one. No lock:
// the video strategy calls it under its own.
class CGopArea {
 public:
  enum ReduceLevel : int {
    REDUCE_DROP_REFERENCE = 2,
    REDUCE_STUB_INDEPENDENT = 3,
    REDUCE_TRIM_INDEPENDENT = 4,
  };

  CGopArea() = default;
  CGopArea(const CGopArea&) = delete;
  CGopArea& operator=(const CGopArea&) = delete;
  virtual ~CGopArea() = default;

  // Files a packet that came at `nowMs`; on success the GOP area holds a
  // reference of its own.
  bool AddPacket(CPacket* packet, uint32_t nowMs = 0);
  // The next packet in frame order, with the GOP area's reference; null when
  // none is held. *stub (when given) tells whether it is a frame's stub.
  RefPtr<CPacket> PopPacket(bool* stub = nullptr);
  // The next packet in frame order of a frame that maySend(frameSeq,
  // reference) lets go. A reference frame held back holds back every frame
  // after it, since they depend on it; an independent frame held back is
  // passed over. Null when nothing may go.
  template <class MaySend>
  RefPtr<CPacket> PopPacketIf(MaySend maySend, bool* stub = nullptr);
  // Gives bytes back at one level until `target` bytes are freed; bytes
  // freed. *frames (when given) grows by the frames trimmed, stubbed or dropped.
  uint32_t Reduce(int level, uint32_t target, uint32_t* frames = nullptr);

  // A reference frame from `frameSeq` on is lost: every frame from there on
  // depends on it, so all of them go and later ones are refused. Bytes freed.
  uint32_t CutFrom(uint32_t frameSeq, uint32_t* frames = nullptr);
  // An independent frame is lost: what is left of it goes, and what else of
  // it comes is refused. Bytes freed.
  uint32_t DropIndependentFrame(uint32_t frameSeq);
  // Drops what came before `cutoffMs` and has not started, oldest first; an
  // old reference frame cuts the GOP there. Bytes freed.
  uint32_t DropOlderThan(uint32_t cutoffMs, uint32_t* frames = nullptr);
  // Frames holding packets.
  uint32_t FramesHeld() const;

  // Level 2 keeps the GOP's first reference frame, its key frame: the GOP a
  // link is on must keep something to send, or the link learns nothing.
  void KeepFirstReference(bool keep) { m_bKeepFirstReference = keep; }

  int32_t GetTotalBytes() const { return m_nTotalBytes; }
  bool IsEmpty() const { return m_nTotalBytes == 0; }

 private:
  using FrameMap = std::map<uint32_t, std::unique_ptr<CFrameArea>>;

  uint32_t TrimIndependent(uint32_t target, uint32_t& frames);
  uint32_t StubIndependent(uint32_t target, uint32_t& frames);
  uint32_t DropNewestReference(uint32_t target, uint32_t& frames);
  // Independent frames not started from `frameSeq` on; bytes freed.
  uint32_t DropIndependentFrom(uint32_t frameSeq, uint32_t& frames);
  // The frame holding packets with the lowest number, independent first on
  // a tie, passing over independent frames that `skip` says to; null when
  // none is left. *reference tells which map it is from.
  template <class Skip>
  CFrameArea* NextFrame(Skip skip, bool* reference);
  RefPtr<CPacket> PopFrom(CFrameArea& frame, bool* stub);

  FrameMap m_mapRefFrames;
  FrameMap m_mapIndFrames;
  uint32_t m_dwRefLimit = 0xFFFFFFFF;
  uint32_t m_dwIndLimit = 0xFFFFFFFF;
  int32_t m_nTotalBytes = 0;
  uint32_t m_dwHighestStarted = 0;
  bool m_bKeepFirstReference = false;
};

template <class Skip>
CFrameArea* CGopArea::NextFrame(Skip skip, bool* reference) {
  auto ref = m_mapRefFrames.begin();
  auto ind = m_mapIndFrames.begin();
  while (ref != m_mapRefFrames.end() && ref->second->IsEmpty()) ++ref;
  while (ind != m_mapIndFrames.end() && (ind->second->IsEmpty() || skip(*ind->second))) ++ind;
  *reference = ref != m_mapRefFrames.end() && (ind == m_mapIndFrames.end() || ref->first < ind->first);
  if (*reference) return ref->second.get();
  return ind != m_mapIndFrames.end() ? ind->second.get() : nullptr;
}

template <class MaySend>
RefPtr<CPacket> CGopArea::PopPacketIf(MaySend maySend, bool* stub) {
  bool reference = false;
  CFrameArea* const next = NextFrame(
      [&maySend](const CFrameArea& frame) { return !maySend(frame.GetFrameSeq(), false); }, &reference);
  if (!next || (reference && !maySend(next->GetFrameSeq(), true))) return nullptr;
  return PopFrom(*next, stub);
}
