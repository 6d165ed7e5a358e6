#include "buffer/StreamRecord.h"

#include <algorithm>
#include <cstring>

#include "buffer/CPacket.h"
#include "platform/ByteOrder.h"

bool AppendRecordChunks(const CPacket& packet, int32_t chunkSize, ChunkList& chunks) {
  if (chunkSize <= 0) return false;
  const uint64_t recordSize = uint64_t{packet.GetLength()} + StreamRecord::kHeaderSize;
  ChunkList record;
  for (uint64_t offset = 0; offset < recordSize;) {
    const uint32_t size =
        static_cast<uint32_t>(std::min<uint64_t>(recordSize - offset, static_cast<uint64_t>(chunkSize)));
    record.emplace_back();
    ByteBuffer& chunk = record.back();
    if (!chunk.Allocate(size)) return false;
    CopyRecordSlice(packet, static_cast<uint32_t>(offset), size, chunk.Data());
    offset += size;
  }
  chunks.splice(chunks.end(), record);
  return true;
}

void CopyRecordSlice(const CPacket& packet, uint32_t offset, uint32_t length, uint8_t* out) {
  uint8_t header[StreamRecord::kHeaderSize];
  std::memcpy(header, StreamRecord::kMagicTag, sizeof StreamRecord::kMagicTag);
  zemrix::WriteLe32(header + 4, packet.GetLength());
  uint32_t at = 0;
  if (offset < StreamRecord::kHeaderSize) {
    at = std::min(length, StreamRecord::kHeaderSize - offset);
    std::memcpy(out, header + offset, at);
  }
  if (length > at) packet.CopyBytes(offset + at - StreamRecord::kHeaderSize, length - at, out + at);
}
