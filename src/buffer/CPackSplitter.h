#pragma once
#include <cstdint>
#include <list>

#include "buffer/CPacket.h"
#include "buffer/StreamRecord.h"
#include "frame/RefPtr.h"

using PacketList = std::list<RefPtr<CPacket>>;

// Cuts packets into the pieces a transport takes. The lists belong to the
// caller; each packet in an input list holds one reference, which the
// splitter gives back once it has cut the packet. The order of the
// operations is the table layout and fixed.
class CPackSplitter {
 public:
  CPackSplitter() = default;
  CPackSplitter(const CPackSplitter&) = delete;
  CPackSplitter& operator=(const CPackSplitter&) = delete;
  virtual ~CPackSplitter() = default;

  // Sets the largest piece for this kind of splitter; the argument is not used.
  virtual bool Init(int32_t unused) = 0;
  // Cuts one packet into stream-record chunks.
  virtual void SplitStream(PacketList& input, ChunkList& output) = 0;
  // The datagram counterpart of SplitStream.
  virtual void SplitDatagram(PacketList& input, PacketList& output) = 0;

 protected:
  int32_t m_nMaxPacketSize = 0;
};
