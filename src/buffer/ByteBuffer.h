#pragma once
#include <cstdint>
#include <memory>

// An owned byte block: the chunks stream transports write, and other blocks
// of one owner.
// Refilling frees the previous block; a failed allocation leaves it as it was.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  // The source is left empty: no data and size 0.
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // A block of `size` uninitialised bytes; false (and unchanged) when memory
  // is exhausted. Size 0 leaves the buffer empty.
  bool Allocate(uint32_t size);
  // A copy of `size` bytes at `data`.
  bool Assign(const uint8_t* data, uint32_t size);
  void Free();

  uint8_t* Data() { return m_pData.get(); }
  const uint8_t* Data() const { return m_pData.get(); }
  uint32_t Size() const { return m_dwSize; }

 private:
  std::unique_ptr<uint8_t[]> m_pData;
  uint32_t m_dwSize = 0;
};
