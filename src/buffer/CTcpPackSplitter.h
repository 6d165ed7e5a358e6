#pragma once
#include "buffer/CPackSplitter.h"

// The splitter of stream connections: each packet becomes one stream record
// in chunks of at most 10240 bytes.
class CTcpPackSplitter : public CPackSplitter {
 public:
  bool Init(int32_t unused) override;
  // Cuts the first input packet when the output holds no chunks, so the
  // chunks of different records never interleave.
  void SplitStream(PacketList& input, ChunkList& output) override;
  void SplitDatagram(PacketList& input, PacketList& output) override {}
};
