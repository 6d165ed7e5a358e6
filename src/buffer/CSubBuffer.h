#pragma once
#include <cstdint>
#include <mutex>

#include "buffer/StreamRecord.h"
#include "transport/ByteBuffer.h"

class CPacket;

// A locked first-in first-out queue of stream-record chunks: whole packets go
// in, chunks of at most 10240 bytes come out, one record's chunks never
// interleaved with another's. Filled and emptied from different threads.
class CSubBuffer {
 public:
  CSubBuffer() = default;
  CSubBuffer(const CSubBuffer&) = delete;
  CSubBuffer& operator=(const CSubBuffer&) = delete;
  virtual ~CSubBuffer() = default;

  // Queues a copy of the packet's stream record, chunked; the caller keeps its
  // reference. 0, also for a null packet (nothing queued); ERR_NO_MEMORY when
  // the chunks cannot be allocated (nothing queued).
  int PutPacket(const CPacket* packet);
  // The oldest chunk, now the caller's; an empty buffer when none is queued.
  ByteBuffer PopChunk();

 private:
  ChunkList m_listChunks;
  std::mutex m_mutex;
  int32_t m_nChunkSize = StreamRecord::kChunkSize;
};
