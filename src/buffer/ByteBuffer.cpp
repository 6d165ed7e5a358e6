/*
 * Keeps a block and its size in step while the block is allocated, filled, moved or freed, so that
 * an empty buffer has null data and size 0.
 */
#include "buffer/ByteBuffer.h"

#include <cstring>
#include <new>

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_pData(std::move(other.m_pData)), m_dwSize(other.m_dwSize) {
  // Moving the pointer nulls the source, but its size is only copied and must be cleared by hand.
  other.m_dwSize = 0;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    m_pData = std::move(other.m_pData);
    m_dwSize = other.m_dwSize;
    other.m_dwSize = 0;
  }
  return *this;
}

bool ByteBuffer::Allocate(uint32_t size) {
  if (size == 0) {
    Free();
    return true;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
  if (!block) return false;
  m_pData = std::move(block);
  m_dwSize = size;
  return true;
}

// `data` must not point into this buffer, whose old block is freed before the copy.
bool ByteBuffer::Assign(const uint8_t* data, uint32_t size) {
  if (!Allocate(size)) return false;
  if (size != 0) std::memcpy(m_pData.get(), data, size);
  return true;
}

void ByteBuffer::Free() {
  m_pData.reset();
  m_dwSize = 0;
}
