#include "buffer/CSubBuffer.h"

#include "frame/ErrorCodes.h"
#include "transport/CPacket.h"

int CSubBuffer::PutPacket(const CPacket* packet) {
  if (!packet) return 0;
  // Cut outside the lock; the record's chunks join the queue in one splice.
  ChunkList record;
  if (!AppendRecordChunks(*packet, m_nChunkSize, record)) return ERR_NO_MEMORY;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listChunks.splice(m_listChunks.end(), record);
  return 0;
}

ByteBuffer CSubBuffer::PopChunk() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_listChunks.empty()) return ByteBuffer();
  ByteBuffer chunk = std::move(m_listChunks.front());
  m_listChunks.pop_front();
  return chunk;
}
