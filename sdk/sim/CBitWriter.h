#pragma once
// Writes the bits of one H.264 NAL unit payload (RBSP) and turns it into a
// NAL unit with start code and emulation prevention bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdksim {

class CBitWriter {
 public:
  void Bits(uint32_t value, int count);
  void Ue(uint32_t value);  // unsigned Exp-Golomb
  void Se(int32_t value);   // signed Exp-Golomb
  void Byte(uint8_t value) { Bits(value, 8); }
  // `count` bytes of `value`; whole bytes at once on a byte boundary.
  void Repeat(uint8_t value, size_t count);
  // rbsp_trailing_bits: a 1 bit, then zero bits up to the byte boundary.
  void Trailing();
  // Zero bits up to the byte boundary.
  void Align();
  // Appends 00 00 00 01, the NAL header byte and the escaped payload to `out`.
  void AppendNal(uint8_t nalHeader, std::vector<uint8_t>& out) const;

 private:
  std::vector<uint8_t> m_bytes;
  int m_nBitsInLast = 8;  // bits used in the last byte of m_bytes
};

}  // namespace sdksim
