#pragma once
#include <cstdint>

#include "frame/CRefCount.h"
#include "frame/RefPtr.h"

// A frame's bytes, copied in once and then shared by every packet built over
// them (one per receiver): never written after Copy, freed with the last
// reference. Counter and bytes are one allocation.
class SharedPayload final : public CRefCount {
 public:
  // A copy of `length` bytes at `data`; empty for a null or empty block or
  // when memory is exhausted.
  static RefPtr<SharedPayload> Copy(const uint8_t* data, uint32_t length);

  // The bytes follow the object in its allocation.
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint32_t Size() const { return m_dwSize; }

  // CRefCount
  void DeleteThis() override;

 private:
  explicit SharedPayload(uint32_t size) : m_dwSize(size) {}
  ~SharedPayload() = default;

  const uint32_t m_dwSize;
};
