#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "buffer/CFrameArea.h"
#include "frame/RefPtr.h"
#include "transport/CPacket.h"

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

  // Files a packet; on success the GOP area holds a reference of its own.
  bool AddPacket(CPacket* packet);
  // The next packet in frame order, with the GOP area's reference; null when
  // none is held. *stub (when given) tells whether it is a frame's stub.
  RefPtr<CPacket> PopPacket(bool* stub = nullptr);
  // Gives bytes back at one level until `target` bytes are freed; bytes
  // freed. *frames (when given) grows by the frames trimmed, stubbed or dropped.
  uint32_t Reduce(int level, uint32_t target, uint32_t* frames = nullptr);

  int32_t GetTotalBytes() const { return m_nTotalBytes; }
  bool IsEmpty() const { return m_nTotalBytes == 0; }

 private:
  using FrameMap = std::map<uint32_t, std::unique_ptr<CFrameArea>>;

  uint32_t TrimIndependent(uint32_t target, uint32_t& frames);
  uint32_t StubIndependent(uint32_t target, uint32_t& frames);
  uint32_t DropNewestReference(uint32_t target, uint32_t& frames);

  FrameMap m_mapRefFrames;
  FrameMap m_mapIndFrames;
  uint32_t m_dwRefLimit = 0xFFFFFFFF;
  uint32_t m_dwIndLimit = 0xFFFFFFFF;
  int32_t m_nTotalBytes = 0;
  uint32_t m_dwHighestStarted = 0;
};
