#include "client/LinkMessage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char kRequestHead[] =
    "POST / HTTP/1.1\r\n"
    "Accept: */*\r\n"
    "Accept-Language: en-us\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "User-Agent: Kestrum/4.0\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n";

// The announced content length counts from here to the end of the buffer,
// less the eight characters "%4d\r\n\r\n" write.
constexpr int kContentBase = static_cast<int>(kLinkMessageSize) - 8;

// The reply's keys, in the order they must appear; each value sits between
// its key's " = " and the one separator before the next key.
constexpr const char* kReplyKeys[] = {"roomid", "selfmmid", "srcmmid", "mediatype", "linknumber", "endtag"};
constexpr size_t kKeyCount = sizeof kReplyKeys / sizeof kReplyKeys[0];
constexpr size_t kMaxValueLength = 127;

// A value as text, terminated, at most kMaxValueLength characters.
struct Value {
  char szText[kMaxValueLength + 1];
};

// atoi's reading (blanks, a sign, digits up to the first other character),
// except that overlong numbers wrap modulo 2^32 instead of being undefined:
// an unsigned value written by the request reads back as the same bits.
uint32_t ReadDecimal(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  return negative ? 0u - value : value;
}

// "%8x-%8x", high half first; a group that cannot be read leaves its half 0.
void ReadMmid(const char* text, uint32_t* low, uint32_t* high) {
  unsigned int h = 0, l = 0;
  const int groups = std::sscanf(text, "%8x-%8x", &h, &l);  // unread groups stay 0
  (void)groups;
  *high = h;
  *low = l;
}

int32_t ReadMediaType(const char* text) {
  const int32_t type = static_cast<int32_t>(ReadDecimal(text));
  return type >= 0 && type <= 2 ? type : 3;
}

// The five values, or false when a key is missing, out of order, or leaves
// its value a negative or overlong length.
bool SplitValues(std::string_view text, Value values[kKeyCount - 1]) {
  size_t positions[kKeyCount];
  for (size_t i = 0; i < kKeyCount; ++i) {
    positions[i] = text.find(kReplyKeys[i]);
    if (positions[i] == std::string_view::npos) return false;
    if (i > 0 && positions[i] <= positions[i - 1]) return false;
  }
  for (size_t i = 0; i + 1 < kKeyCount; ++i) {
    const size_t start = positions[i] + std::strlen(kReplyKeys[i]) + 3;
    const size_t end = positions[i + 1] - 1;  // the separator before the next key
    if (end < start || end - start > kMaxValueLength) return false;
    const size_t length = end - start;
    std::memcpy(values[i].szText, text.data() + start, length);
    values[i].szText[length] = '\0';
  }
  return true;
}

}  // namespace

void BuildLinkRequest(const LinkRecord& link, uint8_t* buffer) {
  std::memset(buffer, 0, kLinkMessageSize);
  char* const text = reinterpret_cast<char*>(buffer);
  int length = std::snprintf(text, kLinkMessageSize,
                             "%s"
                             "extension-header: infotype = 1"
                             "\troomid = %" PRIu32 "\tselfmmid = %08" PRIx32 "-%08" PRIx32
                             "\tsrcmmid = %08" PRIx32 "-%08" PRIx32 "\tmediatype = %" PRId32
                             "\tlinknumber = %" PRIu32 "\tendtag \r\n"
                             "Content-Length: ",
                             kRequestHead, static_cast<uint32_t>(link.nRoomNumber), link.dwSelfHigh,
                             link.dwSelfLow, link.dwSrcHigh, link.dwSrcLow, link.nMediaType, link.dwLinkNumber);
  // The longest values still leave the text far below the buffer's size.
  std::snprintf(text + length, kLinkMessageSize - static_cast<size_t>(length), "%4d\r\n\r\n",
                kContentBase - length);
}

bool ParseLinkReply(const char* text, size_t length, LinkRecord* link) {
  if (!text || !link) return false;
  length = std::min(length, kLinkMessageSize);
  if (const void* zero = std::memchr(text, '\0', length)) length = static_cast<const char*>(zero) - text;
  const std::string_view reply(text, length);
  if (reply.find("HTTP/1.1 200 OK\r\n") == std::string_view::npos &&
      reply.find("POST / HTTP/1.1\r\n") == std::string_view::npos)
    return false;

  Value values[kKeyCount - 1];
  if (!SplitValues(reply, values)) return false;
  LinkRecord parsed;
  parsed.nRoomNumber = static_cast<int32_t>(ReadDecimal(values[0].szText));
  ReadMmid(values[1].szText, &parsed.dwSelfLow, &parsed.dwSelfHigh);
  ReadMmid(values[2].szText, &parsed.dwSrcLow, &parsed.dwSrcHigh);
  parsed.nMediaType = ReadMediaType(values[3].szText);
  parsed.dwLinkNumber = ReadDecimal(values[4].szText);
  *link = parsed;
  return true;
}

bool SameLink(const LinkRecord& reply, const LinkRecord& request) {
  return reply.nMediaType == request.nMediaType && reply.nRoomNumber == request.nRoomNumber &&
         reply.dwSelfLow == request.dwSelfLow && reply.dwSelfHigh == request.dwSelfHigh &&
         reply.dwSrcLow == request.dwSrcLow && reply.dwSrcHigh == request.dwSrcHigh &&
         reply.dwLinkNumber == request.dwLinkNumber;
}
