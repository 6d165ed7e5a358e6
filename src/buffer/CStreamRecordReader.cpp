/*
 * Reassembles length-prefixed records from input blocks that may cut them anywhere. Next finishes
 * a skipped body, gathers and checks the eight header bytes, then copies body bytes until the
 * declared length is reached. m_nCollected counts header and body bytes together and so carries
 * the position from block to block. After a bad header, Resynchronise leaves the start of a
 * possible new one in m_header. Callers give a block with SetInput and repeat Next until it
 * returns NEED_INPUT.
 */
#include "buffer/CStreamRecordReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "buffer/StreamRecord.h"
#include "platform/ByteOrder.h"

namespace {

constexpr uint32_t kTagSize = sizeof StreamRecord::kMagicTag;

struct TagMatch {
  uint32_t start;    // where the (full or partial) match begins
  uint32_t matched;  // tag bytes matched, 0 to 4
};

// Walks `bytes` for the magic tag; stops at a full match or at the end, where
// a partial match may be left.
TagMatch FindTag(const uint8_t* bytes, uint32_t count) {
  uint32_t matched = 0;
  uint32_t i = 0;
  while (i < count && matched < kTagSize) {
    if (bytes[i] == StreamRecord::kMagicTag[matched]) {
      ++matched;
      ++i;
    } else if (matched == 0) {
      ++i;
    } else {
      // Going back no further than this byte is enough because the four tag bytes all differ. In
      // "TTq8R" the second T fails as byte 1, then matches as byte 0, and the match starts at 1.
      matched = 0;  // try the same byte as the start of a new match
    }
  }
  return {i - matched, matched};
}

}  // namespace

void CStreamRecordReader::SetInput(const uint8_t* data, uint32_t length) {
  m_pInput = data;
  m_nInputLeft = data ? length : 0;
}

// Also drops the rest of the current block, so after BROKEN or TOO_LONG reading goes on only with
// a new SetInput.
void CStreamRecordReader::Reset() {
  m_pInput = nullptr;
  m_nInputLeft = 0;
  m_pBody.reset();
  m_nBodyCapacity = 0;
  std::memset(m_header, 0, sizeof m_header);
  m_nCollected = 0;
  m_nSkipLeft = 0;
}

uint32_t CStreamRecordReader::HeaderLength() const { return zemrix::ReadLe32(m_header + 4); }

bool CStreamRecordReader::HeaderIsGood() const {
  const uint32_t length = HeaderLength();
  return std::memcmp(m_header, StreamRecord::kMagicTag, kTagSize) == 0 &&
         length >= StreamRecord::kMinLength &&
         static_cast<int32_t>(length) <= static_cast<int32_t>(StreamRecord::kMaxLength);
}

bool CStreamRecordReader::PrepareBody(uint32_t length) {
  const int64_t capacity = m_nBodyCapacity;
  // The buffer is kept while it fits and is less than 16 times the need: a body of 1000 bytes
  // reuses 1000 to 15999 bytes, while 16000 are exchanged for a smaller buffer.
  if (length <= capacity && capacity < 16 * int64_t{length}) return true;
  m_pBody.reset();
  m_nBodyCapacity = 0;
  m_pBody.reset(new (std::nothrow) uint8_t[length]);
  if (!m_pBody) return false;
  m_nBodyCapacity = static_cast<int32_t>(length);
  return true;
}

void CStreamRecordReader::Consume(uint32_t count) {
  m_pInput += count;
  m_nInputLeft -= count;
}

void CStreamRecordReader::Skip() {
  const uint32_t take = std::min(m_nSkipLeft, m_nInputLeft);
  m_nSkipLeft -= take;
  Consume(take);
}

bool CStreamRecordReader::Resynchronise() {
  // Byte 0 is given up; a match found in bytes 1 to 7 moves to the front.
  const TagMatch inHeader = FindTag(m_header + 1, sizeof m_header - 1);
  m_nCollected = 0;
  if (inHeader.matched > 0) {
    const uint32_t from = 1 + inHeader.start;
    // With the tag at header byte 2, from is 2 and six bytes stay. A partial match always reaches
    // the header's end, so then only tag bytes are kept.
    m_nCollected = sizeof m_header - from;
    std::memmove(m_header, m_header + from, m_nCollected);
  }
  if (m_nInputLeft == 0) return false;
  if (inHeader.matched == kTagSize) return true;

  if (inHeader.matched > 0) {
    // A partial tag at the end of the header: see whether the input goes on with it.
    const uint32_t rest = std::min(kTagSize - inHeader.matched, m_nInputLeft);
    if (std::memcmp(m_pInput, StreamRecord::kMagicTag + inHeader.matched, rest) == 0) {
      std::memcpy(m_header + m_nCollected, m_pInput, rest);
      m_nCollected += rest;
      Consume(rest);
      return m_nInputLeft > 0;
    }
  }

  // Nothing in the old header can start a record now. Whatever part of the tag the input yields is
  // written to the header, and everything before it is consumed.
  const TagMatch inInput = FindTag(m_pInput, m_nInputLeft);
  std::memcpy(m_header, StreamRecord::kMagicTag, inInput.matched);
  m_nCollected = inInput.matched;
  Consume(inInput.start + inInput.matched);
  return m_nInputLeft > 0;
}

CStreamRecordReader::Result CStreamRecordReader::Next(const uint8_t** record, uint32_t* length) {
  // Must come first: the remaining body bytes of a skipped record would otherwise be read as a
  // header.
  Skip();
  while (m_nInputLeft > 0 && m_nCollected < sizeof m_header) {
    const uint32_t take = std::min<uint32_t>(sizeof m_header - m_nCollected, m_nInputLeft);
    std::memcpy(m_header + m_nCollected, m_pInput, take);
    m_nCollected += take;
    Consume(take);
    if (m_nCollected < sizeof m_header) break;
    if (HeaderIsGood()) {
      const uint32_t bodyLength = HeaderLength();
      // HeaderIsGood compares lengths as signed, so 0x80000000 and above pass its upper bound and
      // are caught here, before anything is allocated.
      if (static_cast<int32_t>(bodyLength) < 0) {
        Reset();
        return BROKEN;
      }
      if (bodyLength > m_nMaxLength) {
        if (m_oversize == Oversize::kRefuse) {
          Reset();
          return TOO_LONG;
        }
        m_nSkipLeft = bodyLength;
        std::memset(m_header, 0, sizeof m_header);
        m_nCollected = 0;
        Skip();
        continue;
      }
      if (!PrepareBody(bodyLength)) {
        Reset();
        return BROKEN;
      }
      break;
    }
    if (!Resynchronise()) return NEED_INPUT;
  }

  // A block may end right after the header. The complete header and prepared body then wait, and
  // the next call goes past the loop straight to the body.
  if (m_nInputLeft == 0 || m_nCollected < sizeof m_header) return NEED_INPUT;
  const uint32_t bodyLength = HeaderLength();
  const uint32_t bodyDone = m_nCollected - sizeof m_header;
  const uint32_t take = std::min(bodyLength - bodyDone, m_nInputLeft);
  std::memcpy(m_pBody.get() + bodyDone, m_pInput, take);
  m_nCollected += take;
  Consume(take);
  if (bodyDone + take < bodyLength) return NEED_INPUT;

  if (record) *record = m_pBody.get();
  if (length) *length = bodyLength;
  std::memset(m_header, 0, sizeof m_header);
  m_nCollected = 0;
  return RECORD;
}
