#pragma once
#include <cstddef>
#include <cstdint>

#include "client/LinkRecord.h"

// The link-setup exchange: a request and a reply of exactly this size.
constexpr size_t kLinkMessageSize = 2048;

// Writes the link-setup request for `link` into `buffer` (kLinkMessageSize bytes).
void BuildLinkRequest(const LinkRecord& link, uint8_t* buffer);

// Reads a reply's link values into `link`; false (record unchanged) when the
// reply is not acceptable. `text` holds `length` bytes, at most
// kLinkMessageSize, not necessarily terminated; nothing past it is read (nor
// past its first zero byte, nor past kLinkMessageSize). Decimal values are
// read as atoi reads them, except that numbers too long for 32 bits wrap
// modulo 2^32: an unsigned value the request wrote reads back unchanged.
bool ParseLinkReply(const char* text, size_t length, LinkRecord* link);

// Whether a reply's values name the link that was asked for: every field
// equal.
bool SameLink(const LinkRecord& reply, const LinkRecord& request);
