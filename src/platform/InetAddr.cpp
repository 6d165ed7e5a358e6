/*
 * Reads up to four numbers separated by dots, checks each against the bytes it has to fill, and
 * joins them into a host-order value that is converted once at the end. ReadPart moves the shared
 * text pointer past each number.
 */
#include "platform/InetAddr.h"

#include <cctype>

#include "platform/ByteOrder.h"

namespace zemrix {
namespace {

// Reads one part; returns false on a malformed or overflowing number.
bool ReadPart(const char*& p, uint32_t& value) {
  uint32_t base = 10;
  if (*p == '0') {
    base = 8;
    // The 0 is itself a complete number: for "0" the loop below finds no digit and the value stays
    // 0. "0x" needs a digit after it.
    ++p;
    if (*p == 'x' || *p == 'X') {
      base = 16;
      ++p;
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    }
  } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return false;
  }
  uint64_t v = 0;
  for (;; ++p) {
    int c = static_cast<unsigned char>(*p);
    uint32_t digit;
    if (std::isdigit(c)) {
      digit = static_cast<uint32_t>(c - '0');
      // Refuses 8 and 9 in an octal part, such as "08".
      if (digit >= base) return false;
    } else if (base == 16 && std::isxdigit(c)) {
      digit = static_cast<uint32_t>(std::tolower(c) - 'a' + 10);
    } else {
      break;
    }
    v = v * base + digit;
    // Checked after every digit, so the 64-bit value cannot overflow however long the text is.
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

uint32_t InetAddr(const char* text) {
  if (text == nullptr) return kInetAddrNone;
  uint32_t parts[4] = {};
  int count = 0;
  const char* p = text;
  for (;;) {
    // Refuses a fifth part, and also an empty one, as in "1..2" or "1.2.".
    if (count == 4 || !ReadPart(p, parts[count])) return kInetAddrNone;
    ++count;
    if (*p == '.') {
      ++p;
      continue;
    }
    break;
  }
  // Trailing white space ends the text, anything else spoils it.
  if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) return kInetAddrNone;

  uint32_t host = 0;
  switch (count) {
    case 1:
      host = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return kInetAddrNone;
      host = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return kInetAddrNone;
      host = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      for (int i = 0; i < 4; ++i)
        if (parts[i] > 0xFF) return kInetAddrNone;
      host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
      break;
  }
  return HostToNet32(host);
}

}  // namespace zemrix
