#pragma once
#include <cstdint>
#include <map>

#include "buffer/CPacket.h"
#include "frame/RefPtr.h"

// The packets of one video frame while it waits to be sent, handed out by
// PacketSeq. Under load it gives bytes back, while none of it has been sent:
// by discarding the frame's droppable tail, or by replacing the whole frame
// with a one-byte stub that keeps the frame's header. No lock: its owner
// serialises every call.
class CFrameArea {
 public:
  // `arrivalMs`: when its first packet came, for the age of what waits.
  explicit CFrameArea(uint32_t frameSeq, uint32_t arrivalMs = 0) : m_dwFrameSeq(frameSeq), m_dwArrivalMs(arrivalMs) {}
  CFrameArea(const CFrameArea&) = delete;
  CFrameArea& operator=(const CFrameArea&) = delete;
  virtual ~CFrameArea();

  uint32_t GetFrameSeq() const { return m_dwFrameSeq; }
  uint32_t GetArrivalMs() const { return m_dwArrivalMs; }
  bool IsStarted() const { return m_bStarted; }
  bool IsStubbed() const { return m_bStubbed; }
  int32_t GetTotalBytes() const { return m_nTotalBytes; }
  bool IsEmpty() const { return m_nTotalBytes == 0; }

  // Files a packet of this frame, taking a reference of its own.
  bool AddPacket(CPacket* packet);
  // The packet with the lowest PacketSeq, with the frame's reference; null when empty.
  RefPtr<CPacket> PopFront();
  // Discards the droppable tail of a frame not yet started; bytes freed.
  uint32_t StripDroppable();
  // Replaces a frame not yet started by a stub; bytes freed (held before minus the stub's).
  int32_t ReplaceWithStub();
  // Releases every packet; the bytes held before.
  int32_t Clear();
  // Clear, and refuses the frame's packets from now on.
  int32_t Discard();

 private:
  std::map<uint32_t, RefPtr<CPacket>> m_mapPackets;
  int32_t m_nTotalBytes = 0;
  const uint32_t m_dwFrameSeq;
  const uint32_t m_dwArrivalMs;
  bool m_bDroppableAccepted = true;
  bool m_bStarted = false;
  bool m_bStubbed = false;
  bool m_bDiscarded = false;
};
