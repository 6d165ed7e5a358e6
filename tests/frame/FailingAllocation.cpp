#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_bFail = false;
}

FailingAllocation::FailingAllocation() { t_bFail = true; }
FailingAllocation::~FailingAllocation() { t_bFail = false; }

void* operator new(std::size_t size) {
  if (!t_bFail) {
    if (void* block = std::malloc(size ? size : 1)) return block;
  }
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
