// ParseLinkReply on arbitrary bytes of any length: it reads nothing past the
// block, leaves the record alone when it refuses, and what it accepts writes
// back as a request that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/LinkMessage.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(const LinkRecord& a, const LinkRecord& b) {
  return a.nMediaType == b.nMediaType && a.nRoomNumber == b.nRoomNumber && a.dwSelfLow == b.dwSelfLow &&
         a.dwSelfHigh == b.dwSelfHigh && a.dwSrcLow == b.dwSrcLow && a.dwSrcHigh == b.dwSrcHigh &&
         a.dwLinkNumber == b.dwLinkNumber;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* const text = reinterpret_cast<const char*>(data);
  const LinkRecord sentinel{-7, -7, 7, 7, 7, 7, 7};
  LinkRecord link = sentinel;
  const bool ok = ParseLinkReply(text, size, &link);
  if (!ok) {
    Check(Same(link, sentinel));
    return 0;
  }
  Check(link.nMediaType >= 0 && link.nMediaType <= 3);
  uint8_t request[kLinkMessageSize];
  BuildLinkRequest(link, request);
  Check(request[kLinkMessageSize - 1] == 0);
  LinkRecord again = sentinel;
  Check(ParseLinkReply(reinterpret_cast<const char*>(request), sizeof request, &again));
  Check(Same(again, link));
  return 0;
}
