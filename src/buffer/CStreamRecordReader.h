#pragma once
#include <cstdint>
#include <memory>

#include "buffer/StreamRecord.h"

// Finds the stream records again in the bytes received from a stream, block
// by block, and resynchronises on the magic tag when the stream holds bytes
// that are not a record. Each stream byte is copied once, into the record
// header or the body; the body buffer is kept from record to record.
//
// A reader keeps records of at most its bound: what a longer header
// declares is never allocated. Such a record is either skipped (its bytes
// consumed unread) or refused (TOO_LONG).
class CStreamRecordReader {
 public:
  enum Result : int {
    RECORD = 0,      // a whole record was read
    NEED_INPUT = 1,  // the input is used up
    BROKEN = 2,      // the stream cannot be read; the reader reset itself
    TOO_LONG = 3,    // a refused record is longer than the bound; the reader reset itself
  };
  enum class Oversize { kSkip, kRefuse };

  // Every record the format allows.
  CStreamRecordReader() = default;
  CStreamRecordReader(uint32_t maxLength, Oversize oversize) : m_nMaxLength(maxLength), m_oversize(oversize) {}

  // The next received block; not copied, it must stay valid while Next runs.
  void SetInput(const uint8_t* data, uint32_t length);
  // On RECORD, *record addresses the reader's body buffer (valid until the
  // next call) and *length is the packet's length.
  Result Next(const uint8_t** record, uint32_t* length);
  void Reset();
  // Bytes of the body buffer kept for the next record.
  int32_t BodyCapacity() const { return m_nBodyCapacity; }

 private:
  bool HeaderIsGood() const;
  uint32_t HeaderLength() const;
  // Makes room for a body of `length` bytes; false when memory is exhausted.
  bool PrepareBody(uint32_t length);
  // The collected header is no record header: look for the magic tag after
  // its first byte, then in the input. False when the input is used up.
  bool Resynchronise();
  void Consume(uint32_t count);
  // Consumes what is left of a skipped record's body, as far as the input goes.
  void Skip();

  const uint8_t* m_pInput = nullptr;
  uint32_t m_nInputLeft = 0;
  std::unique_ptr<uint8_t[]> m_pBody;
  int32_t m_nBodyCapacity = 0;
  uint8_t m_header[8] = {};
  uint32_t m_nCollected = 0;
  uint32_t m_nSkipLeft = 0;  // body bytes of a skipped record still to come
  const uint32_t m_nMaxLength = StreamRecord::kMaxLength;
  const Oversize m_oversize = Oversize::kSkip;
};
