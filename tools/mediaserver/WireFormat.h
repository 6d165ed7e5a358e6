#pragma once
// The media server's own reading and writing of the wire formats: the
// 2048-byte link-setup request and reply, the 40-byte packet header, the
// stream records ("Tq8R", little-endian length, packet) and the camera
// payloads. Written from the formats alone, without the library's classes,
// so that a mistake there shows up here instead of being repeated.
// Everything in this header is pure: no sockets, no clock, no locks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mediaserver {

constexpr size_t kLinkMessageSize = 2048;
constexpr size_t kPacketHeaderSize = 40;
constexpr size_t kRecordHeaderSize = 8;
constexpr uint32_t kMaxRecordLength = 52428800;
constexpr size_t kDvrKeyTrailerSize = 44;  // the DVR stream header and 28 CD CD CD
constexpr size_t kVvtkPrefixSize = 20;     // "VVF0", length, type, number, time

// 64-bit endpoint identifier as two halves; text "%08x-%08x", high first.
struct Mmid {
  uint32_t dwLow = 0;
  uint32_t dwHigh = 0;
  bool operator==(const Mmid& o) const { return dwLow == o.dwLow && dwHigh == o.dwHigh; }
  bool operator<(const Mmid& o) const { return dwHigh != o.dwHigh ? dwHigh < o.dwHigh : dwLow < o.dwLow; }
};
std::string FormatMmid(const Mmid& id);

// The values of a link line.
struct LinkParams {
  uint32_t dwRoomId = 0;
  Mmid self;
  Mmid src;
  int32_t nMediaType = 0;  // 1 video, 0 audio
  uint32_t dwLinkNumber = 0;
};

// Checks a whole 2048-byte request: request line, the fixed header block, the
// link line (exact keys, separators and value forms: decimal numbers
// without sign or leading zero, lower-case "%08x-%08x" identifiers, media
// type 0 or 1), "Content-Length: "
// with a four-character number equal to the count of bytes after the empty
// line, all of which must be zero. On failure `error` says what was wrong.
bool ParseLinkRequest(const uint8_t* data, size_t length, LinkParams* out, std::string* error);

// The request as the client writes it (for tests and for checking the parser).
std::vector<uint8_t> BuildLinkRequest(const LinkParams& params);

// The 2048-byte reply: "HTTP/1.1 200 OK\r\n", then a link line like the
// request's (each key, " = ", the value, one tab before the next key, keys in
// the order roomid, selfmmid, srcmmid, mediatype, linknumber, endtag), a
// Content-Length line and zero bytes.
std::vector<uint8_t> BuildLinkReply(const LinkParams& params);
// A 2048-byte reply that fails the client's checks: neither accepted first
// line and no endtag (--fault reject).
std::vector<uint8_t> BuildRejectReply(const LinkParams& params);
// The 2048-byte answer to a request that fails ParseLinkRequest.
std::vector<uint8_t> BuildBadRequestReply(const std::string& reason);

// The fields of a packet header, decoded (RTP part and SourceId in network
// order, the extension fields little-endian).
struct PacketHeader {
  uint8_t byVersion = 0;
  bool bPadding = false;
  bool bExtension = false;
  uint8_t byCsrcCount = 0;
  bool bMarker = false;
  uint8_t byPayloadType = 0;
  uint16_t wSequence = 0;
  uint32_t dwTimestamp = 0;
  uint32_t dwSsrc = 0;
  uint8_t byFrameType = 0;  // byte 12 bits 7-6
  uint16_t wExtensionLength = 0;
  Mmid source;
  uint16_t wTotalPacket = 0;
  uint16_t wPacketSeq = 0;
  bool bFragment = false;
  bool bDroppable = false;
  uint8_t byBitType = 0;
  uint8_t bySubSeqInGop = 0;
  uint8_t byCPacketNum = 0;
  uint32_t dwFrameSeq = 0;
  uint16_t wWidth = 0;
  uint16_t wHeight = 0;
};

// Decodes the first 40 bytes (the caller guarantees them).
PacketHeader DecodeHeader(const uint8_t* data);
// Writes a header (tests and the media the server sends).
void EncodeHeader(const PacketHeader& header, uint8_t* out);

enum class HeaderFault {
  kNone,
  kTooShort,           // fewer than 40 bytes
  kBadFixedBits,       // version 2, no padding, extension set, no CSRC
  kReservedPayloadType,  // 72 to 76
  kBadExtensionLength,   // not 6
  kZeroSourceId,
};
HeaderFault CheckHeader(const uint8_t* data, size_t length);
const char* HeaderFaultText(HeaderFault fault);

enum class MediaKind { kAudio, kVideo, kControl, kOther };
MediaKind KindOfPayloadType(uint8_t payloadType);

// Payload types of the two camera families: the DVR channel sends 101, the
// VVTK camera 102. Other video types carry plain access units.
constexpr uint8_t kDvrPayloadType = 101;
constexpr uint8_t kVvtkPayloadType = 102;

// How the server reads a video payload (documented in MediaServer.h).
struct VideoPayload {
  bool bStub = false;        // one byte 0x30: a thinned frame's placeholder
  bool bFormatError = false;  // DVR key frame without its trailer, VVTK frame without its prefix
  size_t nOffset = 0;        // the access unit within the payload
  size_t nLength = 0;
};
VideoPayload ReadVideoPayload(const PacketHeader& header, const uint8_t* payload, size_t length);

// Finds stream records in a byte stream given in pieces of any size.
// A record is taken when it starts with "Tq8R" and its length is 40 to
// 52,428,800; anything else is damage, skipped up to the next "Tq8R".
class CRecordScanner {
 public:
  struct Figures {
    uint64_t qwRecords = 0;
    uint64_t qwDamage = 0;        // places where the stream was not a record
    uint64_t qwSkippedBytes = 0;  // bytes given up there
  };

  void Append(const uint8_t* data, size_t length);
  // The next complete record (its packet bytes), or false when more input is
  // needed. The pointer stays valid until the next Append or Next.
  bool Next(const uint8_t** packet, size_t* length);
  // Bytes held that do not make a whole record yet.
  size_t Pending() const { return m_buffer.size() - m_nStart; }
  const Figures& GetFigures() const { return m_figures; }

 private:
  void Skip(size_t count);
  void Compact();

  std::vector<uint8_t> m_buffer;
  size_t m_nStart = 0;
  bool m_bInDamage = false;  // the last skip has not been followed by a record
  Figures m_figures;
};

// One stream record: tag, length, packet.
std::vector<uint8_t> MakeRecord(const uint8_t* packet, size_t length);
// Valid media records of exactly `total` bytes (0 or at least 48), each a
// packet of `payloadType` from `source` (--fault extra-bytes). Sequence numbers
// start at `firstSeq`.
std::vector<uint8_t> MakeMediaRecords(size_t total, uint8_t payloadType, const Mmid& source, uint16_t firstSeq);

}  // namespace mediaserver
