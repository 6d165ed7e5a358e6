#pragma once
// The parser state of one play handle: accepts a stream header, takes the
// raw stream in blocks of any size and gives back whole access units with
// their packet type.
#include <cstdint>

#include "AnalyzeData.h"
#include "sim/CAnnexBSplitter.h"

namespace dvrsim {

class CStreamParser {
 public:
  // False when the header is not a stream header; the parser then keeps
  // what it had.
  bool Open(const uint8_t* header);
  // False before a header was accepted, and when the bytes hold no NAL unit
  // boundary for longer than any frame may be (the pending bytes are dropped).
  bool Input(const uint8_t* data, uint32_t length);
  // Fills *packet with the next access unit; false when there is none. The
  // bytes stay valid until the next call.
  bool Next(AnalyzePacket* packet);
  // Packets Next has given since the parser was made.
  uint32_t PacketsGiven() const { return m_dwGiven; }

 private:
  bool m_bOpen = false;
  uint32_t m_dwGiven = 0;
  sdksim::CAnnexBSplitter m_splitter;
  sdksim::AccessUnit m_current;
};

}  // namespace dvrsim
