#include "buffer/CTcpPackSplitter.h"

bool CTcpPackSplitter::Init(int32_t unused) {
  m_nMaxPacketSize = StreamRecord::kChunkSize;
  return true;
}

void CTcpPackSplitter::SplitStream(PacketList& input, ChunkList& output) {
  if (!output.empty() || input.empty()) return;
  RefPtr<CPacket> packet = std::move(input.front());
  input.pop_front();
  // A packet that cannot be cut (no memory) is dropped like damaged media.
  if (packet) AppendRecordChunks(*packet, m_nMaxPacketSize, output);
}
