/*
 * Packs values, highest bit first, into a byte vector that AppendNal then copies out as an escaped
 * NAL unit. The writers share the fill count of the last byte, where 8 means that the next bit
 * opens a new byte. AppendNal leaves the payload as it is.
 */
#include "sim/CBitWriter.h"

namespace sdksim {

void CBitWriter::Bits(uint32_t value, int count) {
  if (count == 8 && m_nBitsInLast == 8) {
    m_bytes.push_back(static_cast<uint8_t>(value));  // a whole byte on a byte boundary
    return;
  }
  for (int i = count - 1; i >= 0; --i) {
    if (m_nBitsInLast == 8) {
      m_bytes.push_back(0);
      m_nBitsInLast = 0;
    }
    if ((value >> i) & 1) {
      m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_nBitsInLast);
    }
    ++m_nBitsInLast;
  }
}

void CBitWriter::Repeat(uint8_t value, size_t count) {
  if (m_nBitsInLast != 8) {
    for (size_t i = 0; i < count; ++i) Byte(value);
    return;
  }
  m_bytes.insert(m_bytes.end(), count, value);
}

// Writes value + 1 behind one zero bit fewer than it has digits: 4 becomes 101, so 00101.
void CBitWriter::Ue(uint32_t value) {
  uint64_t code = static_cast<uint64_t>(value) + 1;
  int length = 0;
  while ((code >> length) > 1) {
    ++length;
  }
  Bits(0, length);
  Bits(static_cast<uint32_t>(code), length + 1);
}

// Positive values take the odd codes: 1, -1, 2 become 1, 2, 3.
void CBitWriter::Se(int32_t value) {
  Ue(value > 0 ? static_cast<uint32_t>(value) * 2 - 1 : static_cast<uint32_t>(-static_cast<int64_t>(value)) * 2);
}

void CBitWriter::Align() {
  if (m_nBitsInLast != 8) {
    Bits(0, 8 - m_nBitsInLast);
  }
}

void CBitWriter::Trailing() {
  Bits(1, 1);
  if (m_nBitsInLast != 8) {
    Bits(0, 8 - m_nBitsInLast);
  }
}

void CBitWriter::AppendNal(uint8_t nalHeader, std::vector<uint8_t>& out) const {
  const uint8_t startCode[] = {0, 0, 0, 1};
  out.reserve(out.size() + sizeof startCode + 1 + m_bytes.size() + m_bytes.size() / 256);
  out.insert(out.end(), startCode, startCode + 4);
  out.push_back(nalHeader);
  // Runs between emulation prevention bytes are copied whole: key pictures
  // are hundreds of kilobytes.
  const uint8_t* const data = m_bytes.data();
  size_t copied = 0;
  int zeros = 0;
  for (size_t i = 0; i < m_bytes.size(); ++i) {
    const uint8_t b = data[i];
    // Two zeros and a byte up to 3 would read as a start code or escape: 00 00 01 becomes 00 00 03
    // 01. The byte at i opens the next run.
    if (zeros == 2 && b <= 3) {
      out.insert(out.end(), data + copied, data + i);
      out.push_back(3);
      copied = i;
      zeros = 0;
    }
    zeros = b == 0 ? zeros + 1 : 0;
  }
  out.insert(out.end(), data + copied, data + m_bytes.size());
}

}  // namespace sdksim
