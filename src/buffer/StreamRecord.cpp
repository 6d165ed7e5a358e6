#include "buffer/StreamRecord.h"

#include <algorithm>
#include <cstring>

#include "buffer/CPacket.h"
#include "platform/ByteOrder.h"

bool AppendRecordChunks(const uint8_t* data, uint32_t length, int32_t chunkSize, ChunkList& chunks) {
  if (chunkSize <= 0 || (length != 0 && !data)) return false;
  uint8_t header[StreamRecord::kHeaderSize];
  std::memcpy(header, StreamRecord::kMagicTag, sizeof StreamRecord::kMagicTag);
  zemrix::WriteLe32(header + 4, length);

  const uint64_t recordSize = uint64_t{length} + StreamRecord::kHeaderSize;
  ChunkList record;
  for (uint64_t offset = 0; offset < recordSize;) {
    const uint32_t size =
        static_cast<uint32_t>(std::min<uint64_t>(recordSize - offset, static_cast<uint64_t>(chunkSize)));
    record.emplace_back();
    ByteBuffer& chunk = record.back();
    if (!chunk.Allocate(size)) return false;
    uint32_t at = 0;
    if (offset < StreamRecord::kHeaderSize) {
      at = std::min<uint32_t>(size, StreamRecord::kHeaderSize - static_cast<uint32_t>(offset));
      std::memcpy(chunk.Data(), header + offset, at);
    }
    const uint64_t packetOffset = offset + at - StreamRecord::kHeaderSize;
    if (size > at) std::memcpy(chunk.Data() + at, data + packetOffset, size - at);
    offset += size;
  }
  chunks.splice(chunks.end(), record);
  return true;
}

bool AppendRecordChunks(const CPacket& packet, int32_t chunkSize, ChunkList& chunks) {
  return AppendRecordChunks(packet.GetData(), packet.GetLength(), chunkSize, chunks);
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
  if (length > at) std::memcpy(out + at, packet.GetData() + (offset + at - StreamRecord::kHeaderSize), length - at);
}
