/*
 * Builds integers from single bytes with shifts, so the results do not depend on the host's byte
 * order and the pointers need no alignment. The caller must provide 2 or 4 accessible bytes, as
 * nothing checks the length.
 */
#pragma once
// Reading and writing fixed-width integers at byte positions, in network
// (big-endian) or little-endian order. Every wire field goes through these.
#include <cstdint>

namespace zemrix {

inline uint16_t ReadBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadBe32(const uint8_t* p) {
  // Each byte is widened to uint32_t before the shift: as a promoted int, a byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void WriteBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void WriteBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The sockets library's host/network conversions, independent of the host's order.
inline uint16_t HostToNet16(uint16_t v) {
  uint8_t b[2];
  // On a little-endian host 0x1234 is stored as 12 34 and read back as 0x3412; on a big-endian
  // host it comes back unchanged.
  WriteBe16(b, v);
  uint16_t r;
  __builtin_memcpy(&r, b, 2);
  return r;
}
inline uint32_t HostToNet32(uint32_t v) {
  uint8_t b[4];
  WriteBe32(b, v);
  uint32_t r;
  __builtin_memcpy(&r, b, 4);
  return r;
}
// The conversion either swaps the bytes or does nothing, so it is its own inverse.
inline uint16_t NetToHost16(uint16_t v) { return HostToNet16(v); }
inline uint32_t NetToHost32(uint32_t v) { return HostToNet32(v); }

}  // namespace zemrix
