#pragma once
// Reassembles H.264 access units from an Annex B byte stream that arrives in
// blocks of any size. A NAL unit is complete when the next start code has
// arrived, an access unit as soon as the first bytes of the next one's first
// NAL unit have; an end-of-sequence or end-of-stream NAL unit (which is
// dropped), and Flush, end the current access unit at once.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/AccessUnit.h"

namespace sdksim {

class CAnnexBSplitter {
 public:
  void Push(const uint8_t* data, size_t length);
  // Takes the next complete access unit; false when there is none.
  bool Pop(AccessUnit& unit);
  // Ends the current access unit with the bytes received so far.
  void Flush();
  // Bytes held that do not yet form a complete access unit.
  size_t PendingBytes() const { return m_pending.size() - m_nBegin + m_current.size(); }
  void Clear();
  // Positions the start code search has looked at, in all.
  uint64_t ExaminedBytes() const { return m_nExamined; }

 private:
  void TakeNal(size_t end);
  void FinishBefore(size_t code);
  void FinishUnit();

  std::vector<uint8_t> m_pending;  // bytes from m_nBegin on are not yet cut into NAL units
  size_t m_nBegin = 0;
  size_t m_nScanned = 0;           // where the search for the next start code resumes
  size_t m_nFirstFrom = 0;         // no start code begins in [m_nBegin, m_nFirstFrom)
  uint64_t m_nExamined = 0;
  std::vector<uint8_t> m_current;  // NAL units of the access unit being assembled
  bool m_bCurrentHasPicture = false;
  bool m_bCurrentIsKey = false;
  bool m_bCurrentIsReference = false;
  std::deque<AccessUnit> m_complete;
};

}  // namespace sdksim
