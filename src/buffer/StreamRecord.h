#pragma once
// A packet on a byte stream: the magic tag "Tq8R", the packet's length
// (32 bits, little-endian) and the packet's bytes. Records are written in
// chunks of at most one chunk size; every writer cuts them here.
#include <cstdint>
#include <list>

#include "buffer/ByteBuffer.h"

class CPacket;

namespace StreamRecord {

constexpr uint8_t kMagicTag[4] = {'T', 'q', '8', 'R'};
constexpr uint32_t kHeaderSize = 8;
// Lengths a reader accepts.
constexpr uint32_t kMinLength = 40;
constexpr uint32_t kMaxLength = 52428800;
// The longest record kept from a conference peer: the endpoint discards what
// peers send, and their audio packets are far shorter. A longer one is
// never allocated.
constexpr uint32_t kPeerMaxLength = 64 * 1024;
// The chunk size of every stream writer of the system.
constexpr int32_t kChunkSize = 10240;

}  // namespace StreamRecord

using ChunkList = std::list<ByteBuffer>;

// Appends the packet's record to `chunks`: all chunks of exactly `chunkSize`
// bytes except a shorter last one. Each byte is copied once. False (and
// nothing appended) when memory is exhausted or the chunk size is not
// positive.
bool AppendRecordChunks(const CPacket& packet, int32_t chunkSize, ChunkList& chunks);
// A run of bytes a packet holds.
struct ByteRun {
  const uint8_t* pData;
  uint32_t dwLength;
};
// Bytes [offset, offset + length) of the packet's record as at most two runs
// of the packet's own bytes: of its record head, then of its payload (the
// packet keeps them alive). Returns how many; the range lies within the
// record.
int RecordRuns(const CPacket& packet, uint32_t offset, uint32_t length, ByteRun runs[2]);
// Copies bytes [offset, offset + length) of the packet's record to `out`;
// the range lies within the record.
void CopyRecordSlice(const CPacket& packet, uint32_t offset, uint32_t length, uint8_t* out);
