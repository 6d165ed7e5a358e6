#pragma once
// Request, reply and packet bytes written out by hand for the media server's
// tests (not with the server's own writers, which they check).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "WireFormat.h"

namespace mediaserver {

// Room 42, own identifier 00000012-00000034, peer 00000000-00000005, video,
// link number 3: the link line as the client writes it.
inline std::string HandWrittenRequestText() {
  return std::string("POST / HTTP/1.1\r\n") +
         "Accept: */*\r\nAccept-Language: en-us\r\nAccept-Encoding: gzip, deflate\r\n"
         "User-Agent: Kestrum/4.0\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
         "extension-header: infotype = 1\troomid = 42\tselfmmid = 00000012-00000034\t"
         "srcmmid = 00000000-00000005\tmediatype = 1\tlinknumber = 3\tendtag \r\n"
         "Content-Length: 1732\r\n\r\n";
}

inline std::vector<uint8_t> Padded(const std::string& text) {
  std::vector<uint8_t> block(text.begin(), text.end());
  block.resize(2048, 0);
  return block;
}

inline std::vector<uint8_t> HandWrittenRequest() { return Padded(HandWrittenRequestText()); }

// A request with another link line; the Content-Length follows its length.
inline std::vector<uint8_t> RequestFromLinkLine(const std::string& linkLine) {
  std::string text = std::string("POST / HTTP/1.1\r\n") +
                     "Accept: */*\r\nAccept-Language: en-us\r\nAccept-Encoding: gzip, deflate\r\n"
                     "User-Agent: Kestrum/4.0\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n" +
                     linkLine + "Content-Length: ";
  const int body = 2040 - static_cast<int>(text.size());
  char number[16];
  std::snprintf(number, sizeof number, "%4d", body);
  return Padded(text + number + "\r\n\r\n");
}

inline std::vector<uint8_t> ExpectedReply() {
  return Padded(
      "HTTP/1.1 200 OK\r\n"
      "extension-header: infotype = 1\troomid = 42\tselfmmid = 00000012-00000034\t"
      "srcmmid = 00000000-00000005\tmediatype = 1\tlinknumber = 3\tendtag \r\n"
      "Content-Length: 1869\r\n\r\n");
}

// A DVR video header (payload type 101) from endpoint 00000012-00000034.
inline PacketHeader VideoHeader(uint16_t seq, uint32_t timestamp, uint8_t bitType) {
  PacketHeader h;
  h.byVersion = 2;
  h.bExtension = true;
  h.bMarker = true;
  h.byPayloadType = 101;
  h.wSequence = seq;
  h.dwTimestamp = timestamp;
  h.byFrameType = bitType;
  h.wExtensionLength = 6;
  h.source = Mmid{0x34, 0x12};
  h.wTotalPacket = 1;
  h.byBitType = bitType;
  h.dwFrameSeq = seq;
  h.wWidth = 640;
  h.wHeight = 480;
  return h;
}

inline std::vector<uint8_t> MakePacket(const PacketHeader& header, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> packet(40);
  EncodeHeader(header, packet.data());
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// An access unit followed by a 40-byte DVR stream header and 28 CD CD CD.
inline std::vector<uint8_t> DvrKeyFrame(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> frame = unit;
  for (int i = 0; i < 40; ++i) frame.push_back(static_cast<uint8_t>(0x40 + i));
  for (uint8_t b : {0x28, 0xCD, 0xCD, 0xCD}) frame.push_back(b);
  return frame;
}

// "VVF0", length (most significant byte first), type, number, seconds,
// milliseconds, 0; then the access unit.
inline std::vector<uint8_t> VvtkFrame(const std::vector<uint8_t>& unit, uint32_t lengthError = 0) {
  const uint32_t n = static_cast<uint32_t>(unit.size()) + lengthError;
  std::vector<uint8_t> frame = {'V', 'V', 'F', '0', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 1, 0, 0, 0, 9, 0, 0, 0x03,
                                0xE8, 0x01, 0xF4, 0};
  frame.insert(frame.end(), unit.begin(), unit.end());
  return frame;
}

}  // namespace mediaserver
