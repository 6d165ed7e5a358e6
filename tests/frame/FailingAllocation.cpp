/*
 * Replaces the program's global allocation functions with malloc and free, plus a switch that
 * makes allocations fail on one thread.
 */
#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {
// Kept per thread, so a worker goes on allocating while the test's own thread is refused.
thread_local bool t_bFail = false;

// A size of 0 asks for 1 byte, as malloc(0) may return null and would look like a failure.
void* Allocate(std::size_t size) { return t_bFail ? nullptr : std::malloc(size ? size : 1); }
}  // namespace

// A flag, not a count: the first instance destroyed ends the failing on its thread.
FailingAllocation::FailingAllocation() { t_bFail = true; }
FailingAllocation::~FailingAllocation() { t_bFail = false; }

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
