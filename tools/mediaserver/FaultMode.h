#pragma once
// The server's fault modes, which play a media server that misbehaves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mediaserver {

struct FaultConfig {
  enum class Kind {
    kNone,
    kReject,      // a 2048-byte reply that fails the client's checks
    kGarbage,     // the reply, then kGarbageBytes random bytes that hold no record tag
    kCloseAfter,  // reset the connection after `qwValue` media bytes
    kResetFirst,  // reset each link's first connection after `qwValue` (> 0) media bytes; the others run on
    kSplitReply,  // the reply in small pieces, a few milliseconds apart
    kExtraBytes,  // the reply followed in the same write by `qwValue` bytes of valid media records
    kSlowReply,   // the reply `qwValue` milliseconds after the request
  };
  Kind kind = Kind::kNone;
  uint64_t qwValue = 0;
};

constexpr size_t kGarbageBytes = 65536;

// "reject", "garbage", "close-after=N", "reset-first=N" (N > 0),
// "split-reply", "extra-bytes=N" (N 0 or at least 48: the smallest record),
// "slow-reply=MS" (up to 60000). False with `error` set otherwise.
bool ParseFault(const std::string& text, FaultConfig* out, std::string* error);
std::string FaultText(const FaultConfig& fault);

// Deterministic random bytes without 'T', so no record tag can appear in them.
std::vector<uint8_t> MakeGarbage(size_t length, uint32_t seed);

// Sizes of the pieces of a split reply of `total` bytes: 1, 7, 100, 1, 7,
// 100, ... and the rest.
std::vector<size_t> SplitPieces(size_t total);

}  // namespace mediaserver
