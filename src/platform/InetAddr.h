#pragma once
#include <cstdint>

namespace zemrix {

// The value inet_addr gives for text it cannot read.
constexpr uint32_t kInetAddrNone = 0xFFFFFFFFu;

// Dotted IPv4 text to an address in network byte order, as the sockets
// library's inet_addr reads it: one to four parts, each decimal, octal
// (leading 0) or hexadecimal (leading 0x); the last part fills the remaining
// bytes. Null or unreadable text gives kInetAddrNone.
uint32_t InetAddr(const char* text);

}  // namespace zemrix
