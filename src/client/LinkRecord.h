#pragma once
#include <cstdint>

// Media types of a link.
enum LinkMediaType : int32_t {
  LINK_MEDIA_AUDIO = 0,
  LINK_MEDIA_VIDEO = 1,
};

// The parameters of one link: filled by the endpoint when the host asks for a
// link, sent in the link-setup request and overwritten with the reply's
// values.
struct LinkRecord {
  int32_t nMediaType = 0;   // 1 video, 0 audio; after a reply 0, 1, 2 or 3
  int32_t nRoomNumber = 0;  // roomid
  uint32_t dwSelfLow = 0;   // selfmmid
  uint32_t dwSelfHigh = 0;
  uint32_t dwSrcLow = 0;  // srcmmid
  uint32_t dwSrcHigh = 0;
  uint32_t dwLinkNumber = 0;  // linknumber
};

// A host text (at most 31 characters, NUL-terminated) and a port.
struct HostAddress {
  char szHost[32] = {};
  uint16_t wPort = 0;
};
