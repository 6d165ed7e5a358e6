/*
 * Replaces global operator new and delete so that requested sizes pass through one atomic maximum,
 * which Reset clears and Get reads. Blocks come from malloc and go back through free, so the forms
 * can be mixed.
 */
#include "LargestAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> g_largest{0};

void* Allocate(std::size_t size) {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
  // has stored one at least as large.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, which operator new would take for a failure.
  return std::malloc(size ? size : 1);
}
}  // namespace

void LargestAllocation::Reset() { g_largest.store(0); }
size_t LargestAllocation::Get() { return g_largest.load(); }

// Every form of the global operator new and delete, so that none of them
// pairs with the runtime's own.
void* operator new(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
