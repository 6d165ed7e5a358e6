#pragma once
// The largest block the program's global operator new handed out since the
// last Reset, over every thread (the test program replaces operator new).
#include <cstddef>

namespace LargestAllocation {
void Reset();
size_t Get();
}  // namespace LargestAllocation
