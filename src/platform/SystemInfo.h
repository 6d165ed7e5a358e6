#pragma once
#include <cstdint>

namespace zemrix {

// Processors the operating system reports; at least 1.
unsigned ProcessorCount();

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick count.
uint32_t TickCount();

}  // namespace zemrix
