#pragma once
// Internal invariants (caller bugs, broken accounting), checked in debug
// builds only. Bad outside input is never asserted: it is refused by result.
#include <cstdio>
#include <cstdlib>

#if defined(NDEBUG)
#define ZX_DCHECK(condition) ((void)0)
#else
#define ZX_DCHECK(condition)                                                                \
  ((condition) ? (void)0                                                                    \
               : (std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, \
                               #condition),                                                 \
                  std::abort()))
#endif
