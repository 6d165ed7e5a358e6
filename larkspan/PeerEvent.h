#pragma once
// One event of a peer waiting to be delivered to its sink.
#include <vector>

namespace Larkspan {

struct PeerEvent {
  enum class Kind { kConnect, kRecv, kSent, kClose };

  Kind kind;
  int nValue;               // connect: 1 or 0; sent: bytes; close: reason
  std::vector<char> bytes;  // received bytes (kRecv only)
};

}  // namespace Larkspan
