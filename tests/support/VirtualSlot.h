#pragma once
// The table position of a virtual operation, read from its member pointer.
// Under the Itanium C++ ABI (GCC and Clang, MinGW included) a pointer to a
// virtual member holds 1 + the byte offset of its table entry.
#include <cstddef>
#include <cstring>

template <class F>
std::ptrdiff_t VirtualSlot(F member) {
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  if ((raw[0] & 1) == 0) return -1;  // not virtual
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}
