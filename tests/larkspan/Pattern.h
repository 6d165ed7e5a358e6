#pragma once
// A reproducible byte stream: the byte at each position follows from a seed,
// so a receiver checks order, loss and repetition without keeping a copy.
#include <cstddef>
#include <cstdint>
#include <string>

class Pattern {
 public:
  explicit Pattern(uint64_t seed) : m_seed(seed) {}

  void Fill(char* out, uint64_t position, size_t length) const {
    for (size_t i = 0; i < length; ++i) out[i] = At(position + i);
  }

  bool Matches(const char* data, uint64_t position, size_t length) const {
    for (size_t i = 0; i < length; ++i)
      if (data[i] != At(position + i)) return false;
    return true;
  }

  std::string Bytes(uint64_t position, size_t length) const {
    std::string bytes(length, '\0');
    Fill(&bytes[0], position, length);
    return bytes;
  }

  char At(uint64_t position) const {
    uint64_t z = m_seed + (position >> 3) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<char>(z >> ((position & 7) * 8));
  }

 private:
  uint64_t m_seed;
};
