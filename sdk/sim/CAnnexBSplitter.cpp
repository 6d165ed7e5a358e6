#include "sim/CAnnexBSplitter.h"

#include <algorithm>

namespace sdksim {
namespace {

constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalIdrSlice = 5;
constexpr uint8_t kNalEndOfSequence = 10;
constexpr uint8_t kNalEndOfStream = 11;

// Offset of the first 00 00 01 at or after `from`, or `size` when there is
// none; counts the positions it looked at in *examined.
size_t FindStartCode(const std::vector<uint8_t>& bytes, size_t from, uint64_t* examined) {
  for (size_t i = from; i + 2 < bytes.size(); ++i) {
    ++*examined;
    if (bytes[i + 2] > 1) {
      i += 2;  // no start code can end at i + 2 or earlier
    } else if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      return i;
    }
  }
  return bytes.size();
}

// Where the NAL unit whose 00 00 01 is at `code` begins: a zero byte before
// it belongs to it (four-byte start code).
size_t NalBegin(const std::vector<uint8_t>& bytes, size_t code) {
  return code > 0 && bytes[code - 1] == 0 ? code - 1 : code;
}

bool IsEnd(uint8_t type) { return type == kNalEndOfSequence || type == kNalEndOfStream; }

bool IsPicture(uint8_t type) { return type == kNalSlice || type == kNalIdrSlice; }

// Types that open a new access unit when they follow a picture.
bool StartsUnitAfterPicture(uint8_t type) {
  return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
}

// first_mb_in_slice is 0 exactly when the first bit of the slice header is 1.
bool IsFirstSlice(uint8_t type, uint8_t firstHeaderByte) { return IsPicture(type) && (firstHeaderByte & 0x80) != 0; }

}  // namespace

void CAnnexBSplitter::Push(const uint8_t* data, size_t length) {
  m_pending.insert(m_pending.end(), data, data + length);
  for (;;) {
    // Both searches go on where the last one ended, so that bytes without a
    // start code cost their length once, whatever the size of the blocks.
    size_t first = FindStartCode(m_pending, std::max(m_nBegin, m_nFirstFrom), &m_nExamined);
    size_t resume = m_pending.size() > 2 ? m_pending.size() - 2 : 0;
    if (first == m_pending.size()) {
      m_nFirstFrom = m_nScanned = std::max(m_nBegin, resume);
      break;
    }
    if (first + 3 < m_pending.size() && IsEnd(m_pending[first + 3] & 0x1F)) {
      // Nothing follows an end NAL unit: no need to wait for the next one.
      TakeNal(first + 4);
      continue;
    }
    size_t next = FindStartCode(m_pending, std::max(first + 3, m_nScanned), &m_nExamined);
    if (next == m_pending.size()) {
      m_nScanned = std::max(first + 3, resume);
      m_nFirstFrom = first;
      FinishBefore(first);
      break;
    }
    TakeNal(NalBegin(m_pending, next));
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + m_nBegin);
  m_nScanned -= m_nBegin;
  m_nFirstFrom -= m_nBegin;
  m_nBegin = 0;
}

// The NAL unit whose 00 00 01 is at `code` is still arriving; once its
// first bytes show that it opens the next access unit, the current one is
// complete and need not wait for it.
void CAnnexBSplitter::FinishBefore(size_t code) {
  const size_t header = code + 3;
  if (!m_bCurrentHasPicture || header >= m_pending.size()) return;
  const uint8_t type = m_pending[header] & 0x1F;
  if (StartsUnitAfterPicture(type)) {
    FinishUnit();
  } else if (IsPicture(type) && header + 1 < m_pending.size() && IsFirstSlice(type, m_pending[header + 1])) {
    FinishUnit();
  }
}

// Moves the pending bytes before `end` (one NAL unit with its start code,
// and any bytes before the first start code) into the current unit.
void CAnnexBSplitter::TakeNal(size_t end) {
  size_t header = FindStartCode(m_pending, m_nBegin, &m_nExamined) + 3;
  if (header < end) {
    uint8_t type = m_pending[header] & 0x1F;
    bool isReference = (m_pending[header] & 0x60) != 0;
    bool firstSlice = header + 1 < end && IsFirstSlice(type, m_pending[header + 1]);
    if (IsEnd(type)) {
      // Ends the access unit; it marks the stream, it is no part of a frame.
      FinishUnit();
      m_nBegin = end;
      return;
    }
    if (m_bCurrentHasPicture && (StartsUnitAfterPicture(type) || firstSlice)) {
      FinishUnit();
    }
    if (IsPicture(type)) {
      m_bCurrentHasPicture = true;
      m_bCurrentIsKey = m_bCurrentIsKey || type == kNalIdrSlice;
      m_bCurrentIsReference = m_bCurrentIsReference || isReference;
    }
    m_current.insert(m_current.end(), m_pending.begin() + m_nBegin, m_pending.begin() + end);
    m_nBegin = end;
  } else {
    m_current.insert(m_current.end(), m_pending.begin() + m_nBegin, m_pending.begin() + end);
    m_nBegin = end;
  }
}

void CAnnexBSplitter::FinishUnit() {
  if (m_bCurrentHasPicture) {
    AccessUnit unit;
    unit.bytes.swap(m_current);
    unit.kind = m_bCurrentIsKey         ? AccessUnitKind::Key
                : m_bCurrentIsReference ? AccessUnitKind::Reference
                                        : AccessUnitKind::NonReference;
    m_complete.push_back(std::move(unit));
  }
  // Bytes without a picture (a lone end-of-stream unit) form no access unit.
  m_current.clear();
  m_bCurrentHasPicture = m_bCurrentIsKey = m_bCurrentIsReference = false;
}

bool CAnnexBSplitter::Pop(AccessUnit& unit) {
  if (m_complete.empty()) {
    return false;
  }
  unit = std::move(m_complete.front());
  m_complete.pop_front();
  return true;
}

void CAnnexBSplitter::Flush() {
  if (m_nBegin < m_pending.size()) {
    TakeNal(m_pending.size());
  }
  m_pending.clear();
  m_nBegin = m_nScanned = m_nFirstFrom = 0;
  FinishUnit();
}

void CAnnexBSplitter::Clear() {
  m_pending.clear();
  m_nBegin = m_nScanned = m_nFirstFrom = 0;
  m_current.clear();
  m_bCurrentHasPicture = m_bCurrentIsKey = m_bCurrentIsReference = false;
  m_complete.clear();
}

}  // namespace sdksim
