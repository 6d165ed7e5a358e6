/*
 * Splits the whole file into access units up front, so that Next only copies from memory.
 */
#include "sim/CClipSource.h"

#include <cstdio>

#include "sim/CAnnexBSplitter.h"

namespace sdksim {

bool CClipSource::Load(const std::string& path) {
  m_units.clear();
  m_nNext = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    return false;
  }
  CAnnexBSplitter splitter;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    splitter.Push(block, got);
  }
  std::fclose(file);
  // No start code follows the last NAL unit, so without this the final access unit would be
  // missing.
  splitter.Flush();
  AccessUnit unit;
  while (splitter.Pop(unit)) {
    m_units.push_back(std::move(unit));
  }
  return !m_units.empty();
}

bool CClipSource::Next(AccessUnit& unit) {
  // The wrap happens here, on the call after the last unit.
  if (m_nNext == m_units.size()) {
    if (!m_bLoop || m_units.empty()) {
      return false;
    }
    m_nNext = 0;
  }
  unit = m_units[m_nNext++];
  return true;
}

}  // namespace sdksim
