/*
 * Parses and builds the bytes of a connection: the fixed-size link messages, the tagged records
 * and the packet header inside each record. A link request is read strictly from left to right by
 * CTextCursor, and the builders use the same constants, so both sides change together. Stream
 * bytes go into CRecordScanner::Append, and Next hands out one packet at a time, resynchronising
 * on the tag after damage. A packet should pass CheckHeader before DecodeHeader reads it, and
 * ReadVideoPayload then needs the decoded header. Only the scanner keeps state between calls.
 */
#include "WireFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mediaserver {
namespace {

constexpr char kRequestLine[] = "POST / HTTP/1.1\r\n";
constexpr char kReplyLine[] = "HTTP/1.1 200 OK\r\n";
// The parser compares this block byte for byte, so order, case and spacing all matter.
constexpr char kHeaderBlock[] =
    "Accept: */*\r\nAccept-Language: en-us\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Kestrum/4.0\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
constexpr char kLinkLineStart[] = "extension-header: infotype = 1";
constexpr char kLinkLineEnd[] = "\tendtag \r\n";
constexpr char kContentLength[] = "Content-Length: ";
constexpr char kRecordTag[] = "Tq8R";
constexpr uint8_t kDvrTrailerEnd[4] = {0x28, 0xCD, 0xCD, 0xCD};

// Each byte is widened to uint32_t before the shift; as a promoted int, a byte from 0x80 up
// shifted by 24 would not fit.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A cursor over the request text that consumes exact pieces.
class CTextCursor {
 public:
  CTextCursor(const char* text, size_t length) : m_pText(text), m_nLength(length) {}

  // Moves the cursor only on a match. The position never exceeds the length, so the subtraction
  // cannot wrap.
  bool Literal(const char* piece) {
    const size_t n = std::strlen(piece);
    if (m_nLength - m_nPos < n || std::memcmp(m_pText + m_nPos, piece, n) != 0) return false;
    m_nPos += n;
    return true;
  }
  // An unsigned decimal as "%u" writes it (no sign, no leading zero), at most `maxValue`.
  bool Decimal(int64_t maxValue, int64_t* out) {
    const size_t start = m_nPos;
    int64_t value = 0;
    // Reading stops after 11 digits: enough to see that a number is too long, while the value
    // still fits in int64_t.
    while (m_nPos < m_nLength && m_pText[m_nPos] >= '0' && m_pText[m_nPos] <= '9' && m_nPos - start < 11) {
      value = value * 10 + (m_pText[m_nPos] - '0');
      ++m_nPos;
    }
    const size_t digits = m_nPos - start;
    // "0" passes, "007" and an empty field do not. On failure the cursor has already moved, so the
    // caller has to give up the parse.
    if (digits == 0 || digits > 10 || (digits > 1 && m_pText[start] == '0') || value > maxValue) return false;
    *out = value;
    return true;
  }
  // Takes exactly eight lower-case digits, the form FormatMmid prints; "ABCDEF01" is refused.
  bool Hex8(uint32_t* out) {
    if (m_nLength - m_nPos < 8) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
      const char c = m_pText[m_nPos + i];
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else {
        return false;
      }
      value = value << 4 | digit;
    }
    m_nPos += 8;
    *out = value;
    return true;
  }
  bool Identifier(Mmid* out) { return Hex8(&out->dwHigh) && Literal("-") && Hex8(&out->dwLow); }
  size_t Pos() const { return m_nPos; }
  const char* Here() const { return m_pText + m_nPos; }
  size_t Left() const { return m_nLength - m_nPos; }
  void Advance(size_t n) { m_nPos += n; }

 private:
  const char* m_pText;
  size_t m_nLength;
  size_t m_nPos = 0;
};

// Returns false so that a check can report and leave in one statement. A null `error` is allowed.
bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

std::string LinkLine(const LinkParams& p, bool withEndTag) {
  char line[256];
  // The longest possible line is about 165 characters, so the buffer does not truncate it. The
  // FormatMmid temporaries live until the call ends, which keeps their c_str() pointers valid.
  std::snprintf(line, sizeof line, "%s\troomid = %u\tselfmmid = %s\tsrcmmid = %s\tmediatype = %d\tlinknumber = %u%s",
                kLinkLineStart, p.dwRoomId, FormatMmid(p.self).c_str(), FormatMmid(p.src).c_str(), p.nMediaType,
                p.dwLinkNumber, withEndTag ? kLinkLineEnd : "\r\n");
  return line;
}

// Text, then "Content-Length: " with the count of zero bytes that follow,
// in a 2048-byte block.
std::vector<uint8_t> FixedMessage(std::string text) {
  text += kContentLength;
  char number[16];
  // The number and the blank line take 8 bytes, hence 2040 and not 2048. With 400 bytes of text so
  // far, label included, the count is 1640, and 400 + 8 + 1640 = 2048. The fixed width of four
  // keeps this true for shorter numbers, such as " 640".
  std::snprintf(number, sizeof number, "%4d\r\n\r\n", static_cast<int>(2040 - text.size()));
  text += number;
  std::vector<uint8_t> block(kLinkMessageSize, 0);
  std::memcpy(block.data(), text.data(), std::min(text.size(), block.size()));
  return block;
}

// Fields must come in this order. `out` may be partly filled on failure, so ParseLinkRequest
// passes a local copy.
bool ParseLinkLine(CTextCursor* c, LinkParams* out, std::string* error) {
  int64_t value = 0;
  if (!c->Literal(kLinkLineStart)) return Fail(error, "link line does not start with the extension header");
  if (!c->Literal("\troomid = ") || !c->Decimal(0xFFFFFFFFll, &value)) return Fail(error, "bad roomid");
  out->dwRoomId = static_cast<uint32_t>(value);
  if (!c->Literal("\tselfmmid = ") || !c->Identifier(&out->self)) return Fail(error, "bad selfmmid");
  if (!c->Literal("\tsrcmmid = ") || !c->Identifier(&out->src)) return Fail(error, "bad srcmmid");
  if (!c->Literal("\tmediatype = ") || !c->Decimal(INT32_MAX, &value)) return Fail(error, "bad mediatype");
  if (value != 0 && value != 1) return Fail(error, "mediatype is neither 0 nor 1");
  out->nMediaType = static_cast<int32_t>(value);
  if (!c->Literal("\tlinknumber = ") || !c->Decimal(0xFFFFFFFFll, &value)) return Fail(error, "bad linknumber");
  out->dwLinkNumber = static_cast<uint32_t>(value);
  if (!c->Literal(kLinkLineEnd)) return Fail(error, "link line does not end with the endtag");
  return true;
}

// "%4d\r\n\r\n": spaces, then digits, four characters in all.
bool ParseContentLength(CTextCursor* c, int64_t* value) {
  // Covers the four number characters and the four line-end characters, so the reads below stay
  // inside the text.
  if (c->Left() < 8) return false;
  const char* p = c->Here();
  size_t i = 0;
  while (i < 3 && p[i] == ' ') ++i;
  // At most three spaces were skipped, so at least one character must be a digit: "  40" gives 40,
  // four spaces fail.
  int64_t n = 0;
  for (; i < 4; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    n = n * 10 + (p[i] - '0');
  }
  c->Advance(4);
  *value = n;
  return c->Literal("\r\n\r\n");
}

bool FindTag(const uint8_t* data, size_t length, size_t from, size_t* at) {
  // Written as a sum because length - 4 would wrap for fewer than four bytes.
  for (size_t i = from; i + 4 <= length; ++i) {
    if (std::memcmp(data + i, kRecordTag, 4) == 0) {
      *at = i;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string FormatMmid(const Mmid& id) {
  // Two groups of eight digits, the dash and the terminator need 18 bytes.
  char text[20];
  std::snprintf(text, sizeof text, "%08x-%08x", id.dwHigh, id.dwLow);
  return text;
}

bool ParseLinkRequest(const uint8_t* data, size_t length, LinkParams* out, std::string* error) {
  if (length != kLinkMessageSize) return Fail(error, "request is not 2048 bytes");
  CTextCursor c(reinterpret_cast<const char*>(data), length);
  if (!c.Literal(kRequestLine)) return Fail(error, "bad request line");
  if (!c.Literal(kHeaderBlock)) return Fail(error, "bad header block");
  LinkParams params;
  if (!ParseLinkLine(&c, &params, error)) return false;
  int64_t announced = 0;
  if (!c.Literal(kContentLength) || !ParseContentLength(&c, &announced)) return Fail(error, "bad Content-Length line");
  // The cursor now stands behind the blank line, so this is the real body size to hold against the
  // announced one.
  const size_t body = length - c.Pos();
  if (announced < 0 || static_cast<size_t>(announced) != body) {
    return Fail(error, "Content-Length differs from the bytes that follow");
  }
  for (size_t i = c.Pos(); i < length; ++i) {
    if (data[i] != 0) return Fail(error, "request body is not all zero");
  }
  *out = params;
  return true;
}

std::vector<uint8_t> BuildLinkRequest(const LinkParams& params) {
  return FixedMessage(std::string(kRequestLine) + kHeaderBlock + LinkLine(params, true));
}

std::vector<uint8_t> BuildLinkReply(const LinkParams& params) {
  return FixedMessage(std::string(kReplyLine) + LinkLine(params, true));
}

std::vector<uint8_t> BuildRejectReply(const LinkParams& params) {
  return FixedMessage(std::string("HTTP/1.1 403 Forbidden\r\n") + LinkLine(params, false));
}

std::vector<uint8_t> BuildBadRequestReply(const std::string& reason) {
  // The cut at 200 characters keeps a long reason from crowding the rest out of the fixed block.
  std::string text = "HTTP/1.1 400 Bad Request\r\nReason: " + reason.substr(0, 200) + "\r\n";
  return FixedMessage(text);
}

// Reads 40 bytes without a length check, so the caller must have made one. Byte order is mixed:
// bytes 2 to 19 and 36 to 39 hold big-endian numbers, bytes 20 to 35 little-endian ones. A first
// byte of 0x90 gives version 2, no padding, the extension bit and no CSRC.
PacketHeader DecodeHeader(const uint8_t* p) {
  PacketHeader h;
  h.byVersion = static_cast<uint8_t>(p[0] >> 6);
  h.bPadding = (p[0] & 0x20) != 0;
  h.bExtension = (p[0] & 0x10) != 0;
  h.byCsrcCount = static_cast<uint8_t>(p[0] & 0x0F);
  h.bMarker = (p[1] & 0x80) != 0;
  h.byPayloadType = static_cast<uint8_t>(p[1] & 0x7F);
  h.wSequence = Be16(p + 2);
  h.dwTimestamp = Be32(p + 4);
  h.dwSsrc = Be32(p + 8);
  h.byFrameType = static_cast<uint8_t>(p[12] >> 6);
  h.wExtensionLength = Be16(p + 14);
  // The two halves of the source identifier lie apart: the low one here, the high one at byte 36.
  h.source.dwLow = Be32(p + 16);
  h.wTotalPacket = Le16(p + 20);
  h.wPacketSeq = Le16(p + 22);
  h.bFragment = (p[24] & 0x01) != 0;
  h.bDroppable = (p[24] & 0x02) != 0;
  h.byBitType = p[25];
  h.bySubSeqInGop = p[26];
  h.byCPacketNum = p[27];
  h.dwFrameSeq = Le32(p + 28);
  h.wWidth = Le16(p + 32);
  h.wHeight = Le16(p + 34);
  h.source.dwHigh = Be32(p + 36);
  return h;
}

void EncodeHeader(const PacketHeader& h, uint8_t* p) {
  // Clears what no field covers, byte 13 for instance. DecodeHeader ignores those bits, so
  // decoding and encoding again does not preserve them.
  std::memset(p, 0, kPacketHeaderSize);
  p[0] = static_cast<uint8_t>((h.byVersion & 3) << 6 | (h.bPadding ? 0x20 : 0) | (h.bExtension ? 0x10 : 0) |
                              (h.byCsrcCount & 0x0F));
  p[1] = static_cast<uint8_t>((h.bMarker ? 0x80 : 0) | (h.byPayloadType & 0x7F));
  PutBe16(p + 2, h.wSequence);
  PutBe32(p + 4, h.dwTimestamp);
  PutBe32(p + 8, h.dwSsrc);
  p[12] = static_cast<uint8_t>((h.byFrameType & 3) << 6);
  PutBe16(p + 14, h.wExtensionLength);
  PutBe32(p + 16, h.source.dwLow);
  PutLe16(p + 20, h.wTotalPacket);
  PutLe16(p + 22, h.wPacketSeq);
  p[24] = static_cast<uint8_t>((h.bFragment ? 1 : 0) | (h.bDroppable ? 2 : 0));
  p[25] = h.byBitType;
  p[26] = h.bySubSeqInGop;
  p[27] = h.byCPacketNum;
  PutLe32(p + 28, h.dwFrameSeq);
  PutLe16(p + 32, h.wWidth);
  PutLe16(p + 34, h.wHeight);
  PutBe32(p + 36, h.source.dwHigh);
}

HeaderFault CheckHeader(const uint8_t* data, size_t length) {
  // Must come first, since DecodeHeader reads the whole header. Of several faults only the first
  // is reported.
  if (length < kPacketHeaderSize) return HeaderFault::kTooShort;
  const PacketHeader h = DecodeHeader(data);
  if (h.byVersion != 2 || h.bPadding || !h.bExtension || h.byCsrcCount != 0) return HeaderFault::kBadFixedBits;
  // With the marker bit set, these types would make the second byte 200 to 204, which are RTCP
  // packet types.
  if (h.byPayloadType >= 72 && h.byPayloadType <= 76) return HeaderFault::kReservedPayloadType;
  // RTP counts the extension in 32-bit words: 6 words are the 24 bytes from 16 to 39, which
  // complete the 40-byte header.
  if (h.wExtensionLength != 6) return HeaderFault::kBadExtensionLength;
  if (h.source.dwLow == 0 && h.source.dwHigh == 0) return HeaderFault::kZeroSourceId;
  return HeaderFault::kNone;
}

const char* HeaderFaultText(HeaderFault fault) {
  switch (fault) {
    case HeaderFault::kNone: return "none";
    case HeaderFault::kTooShort: return "shorter than 40 bytes";
    case HeaderFault::kBadFixedBits: return "version, padding, extension or CSRC count wrong";
    case HeaderFault::kReservedPayloadType: return "payload type 72 to 76";
    case HeaderFault::kBadExtensionLength: return "extension length not 6";
    case HeaderFault::kZeroSourceId: return "source identifier zero";
  }
  return "?";
}

MediaKind KindOfPayloadType(uint8_t pt) {
  if (pt <= 8 || (pt >= 32 && pt <= 40) || pt == 95) return MediaKind::kAudio;
  if (pt >= 96 && pt <= 102) return MediaKind::kVideo;
  if (pt == 16) return MediaKind::kControl;
  return MediaKind::kOther;
}

// Describes the useful part of the payload by offset and length and copies nothing. By default
// that is the whole payload, which is also what a format error leaves.
VideoPayload ReadVideoPayload(const PacketHeader& header, const uint8_t* payload, size_t length) {
  VideoPayload out;
  out.nLength = length;
  // Tested first, because a one-byte payload of a DVR key frame or a VVTK frame would otherwise
  // count as a format error.
  if (length == 1 && payload[0] == 0x30) {
    out.bStub = true;
    out.nLength = 0;
    return out;
  }
  if (header.byPayloadType == kDvrPayloadType && header.byBitType == 0) {
    // Only the last four bytes are compared; the 40 before them are cut off unread. A 1044-byte
    // payload leaves 1000.
    if (length >= kDvrKeyTrailerSize && std::memcmp(payload + length - 4, kDvrTrailerEnd, 4) == 0) {
      out.nLength = length - kDvrKeyTrailerSize;
    } else {
      out.bFormatError = true;
    }
  } else if (header.byPayloadType == kVvtkPayloadType) {
    // The size test guards both the reads and the subtraction. The length must match exactly: a
    // 520-byte payload has to announce 500.
    if (length >= kVvtkPrefixSize && std::memcmp(payload, "VVF0", 4) == 0 &&
        Be32(payload + 4) == length - kVvtkPrefixSize) {
      out.nOffset = kVvtkPrefixSize;
      out.nLength = length - kVvtkPrefixSize;
    } else {
      out.bFormatError = true;
    }
  }
  return out;
}

void CRecordScanner::Append(const uint8_t* data, size_t length) {
  // Moves the buffer's contents, so packet pointers obtained from Next are invalid after Append.
  Compact();
  m_buffer.insert(m_buffer.end(), data, data + length);
}

// The packet points into the scanner's buffer and must be used before the next Append. False means
// that more bytes are needed; an incomplete record stays buffered.
bool CRecordScanner::Next(const uint8_t** packet, size_t* length) {
  for (;;) {
    const uint8_t* p = m_buffer.data() + m_nStart;
    const size_t left = Pending();
    if (left == 0) return false;
    // With fewer than four bytes left, only those are compared, so a tag cut in two by a read is
    // not taken for damage.
    if (std::memcmp(p, kRecordTag, std::min<size_t>(left, 4)) != 0) {
      size_t at = 0;
      // The search starts at 1 because position 0 has just failed.
      if (FindTag(p, left, 1, &at)) {
        Skip(at);
        continue;
      }
      // Keep a tail that may be the start of the next tag.
      size_t keep = std::min<size_t>(3, left - 1);
      while (keep > 0 && std::memcmp(p + left - keep, kRecordTag, keep) != 0) --keep;
      Skip(left - keep);
      return false;
    }
    if (left < kRecordHeaderSize) return false;
    const uint32_t recordLength = Le32(p + 4);
    if (recordLength < kPacketHeaderSize || recordLength > kMaxRecordLength) {
      // A length out of range cannot tell where the next record begins, so only the tag is skipped
      // and the search resumes right behind it. The upper limit also bounds how much data one
      // record can make the scanner wait for.
      Skip(4);
      continue;
    }
    if (left < kRecordHeaderSize + recordLength) return false;
    *packet = p + kRecordHeaderSize;
    *length = recordLength;
    m_nStart += kRecordHeaderSize + recordLength;
    // A complete record ends the damaged place; the next skip counts as a new one.
    m_bInDamage = false;
    ++m_figures.qwRecords;
    return true;
  }
}

void CRecordScanner::Skip(size_t count) {
  if (count == 0) return;
  // Consecutive skips count as one damaged place, even across several Append calls: stray bytes
  // arriving as 6 and then 4 give one place and 10 skipped bytes.
  if (!m_bInDamage) ++m_figures.qwDamage;
  m_bInDamage = true;
  m_figures.qwSkippedBytes += count;
  m_nStart += count;
}

void CRecordScanner::Compact() {
  if (m_nStart == 0) return;
  // Done once per Append and not per record, so packets from several Next calls stay valid
  // together and the remaining bytes are moved less often.
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_nStart));
  m_nStart = 0;
}

std::vector<uint8_t> MakeRecord(const uint8_t* packet, size_t length) {
  std::vector<uint8_t> record(kRecordHeaderSize + length);
  std::memcpy(record.data(), kRecordTag, 4);
  PutLe32(record.data() + 4, static_cast<uint32_t>(length));
  // An empty packet may come with a null pointer, which memcpy must not be given.
  if (length > 0) std::memcpy(record.data() + kRecordHeaderSize, packet, length);
  return record;
}

// Produces exactly `total` bytes of valid records, or nothing when `total` is smaller than one
// record with an empty payload.
std::vector<uint8_t> MakeMediaRecords(size_t total, uint8_t payloadType, const Mmid& source, uint16_t firstSeq) {
  constexpr size_t kMinRecord = kRecordHeaderSize + kPacketHeaderSize;
  constexpr size_t kMaxRecord = 1048;
  std::vector<uint8_t> out;
  out.reserve(total);
  PacketHeader h;
  h.byVersion = 2;
  h.bExtension = true;
  h.bMarker = true;
  h.byPayloadType = payloadType;
  h.wExtensionLength = 6;
  h.source = source;
  h.wTotalPacket = 1;
  h.wSequence = firstSeq;
  size_t left = total;
  while (left >= kMinRecord) {
    size_t size = std::min(left, kMaxRecord);
    // Keeps the rest from being too small for a record of its own. With a minimum of 48, 1090
    // bytes are not split into 1048 and 42 but into 1042 and 48.
    if (left - size > 0 && left - size < kMinRecord) size = left - kMinRecord;
    std::vector<uint8_t> packet(size - kRecordHeaderSize);
    EncodeHeader(h, packet.data());
    // The pattern depends on position and sequence number, so consecutive packets differ in
    // content.
    for (size_t i = kPacketHeaderSize; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 7 + h.wSequence);
    const std::vector<uint8_t> record = MakeRecord(packet.data(), packet.size());
    out.insert(out.end(), record.begin(), record.end());
    h.dwTimestamp += 20;
    // Wraps from 65535 to 0, as 16-bit sequence numbers do.
    ++h.wSequence;
    left -= size;
  }
  return out;
}

}  // namespace mediaserver
