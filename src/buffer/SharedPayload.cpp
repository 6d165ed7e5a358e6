/*
 * Puts an object and a copy of the caller's bytes into one raw allocation.
 */
#include "buffer/SharedPayload.h"

#include <cstdint>
#include <cstring>
#include <new>

RefPtr<SharedPayload> SharedPayload::Copy(const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return nullptr;
  // Keeps the sum below from wrapping where size_t has 32 bits.
  if (length > SIZE_MAX - sizeof(SharedPayload)) return nullptr;
  void* block = ::operator new(sizeof(SharedPayload) + length, std::nothrow);
  if (!block) return nullptr;
  auto* payload = new (block) SharedPayload(length);
  std::memcpy(static_cast<uint8_t*>(block) + sizeof(SharedPayload), data, length);
  return RefPtr<SharedPayload>::Adopt(payload);
}

// Mirrors the placement new in Copy: destructor first, then the raw block.
void SharedPayload::DeleteThis() {
  this->~SharedPayload();
  ::operator delete(this);
}
