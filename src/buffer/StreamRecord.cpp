/*
 * Treats a packet's stream record as one byte range, head then payload, and cuts or copies parts
 * of it. AppendRecordChunks fills each chunk through CopyRecordSlice, which joins the runs
 * RecordRuns finds.
 */
#include "buffer/StreamRecord.h"

#include <algorithm>
#include <cstring>

#include "buffer/CPacket.h"

bool AppendRecordChunks(const CPacket& packet, int32_t chunkSize, ChunkList& chunks) {
  if (chunkSize <= 0) return false;
  const uint64_t recordSize = uint64_t{packet.GetLength()} + StreamRecord::kHeaderSize;
  // Built apart so that a failed allocation leaves `chunks` untouched. A 20000-byte packet makes a
  // record of 20008 bytes, cut into 10240 and 9768.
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

int RecordRuns(const CPacket& packet, uint32_t offset, uint32_t length, ByteRun runs[2]) {
  int count = 0;
  const uint32_t head = packet.GetRecordHeadLength();
  if (offset < head && length > 0) {
    const uint32_t taken = std::min(length, head - offset);
    runs[count++] = ByteRun{packet.GetRecordHead() + offset, taken};
    offset += taken;
    length -= taken;
  }
  // A range that began in the head has offset equal to head by now, so it continues at payload
  // byte 0.
  if (length > 0) runs[count++] = ByteRun{packet.GetSharedPayload()->Data() + (offset - head), length};
  return count;
}

void CopyRecordSlice(const CPacket& packet, uint32_t offset, uint32_t length, uint8_t* out) {
  ByteRun runs[2];
  const int count = RecordRuns(packet, offset, length, runs);
  for (int i = 0; i < count; ++i) {
    std::memcpy(out, runs[i].pData, runs[i].dwLength);
    out += runs[i].dwLength;
  }
}
