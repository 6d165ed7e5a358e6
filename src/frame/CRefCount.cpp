/*
 * Counts references atomically; acquire-release ordering makes other threads' earlier writes
 * visible before DeleteThis runs.
 */
#include "frame/CRefCount.h"

int CRefCount::AddRef() {
  return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int CRefCount::Release() {
  int32_t count = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) DeleteThis();
  return count;
}
