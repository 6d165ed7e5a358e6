/*
 * Converts fault modes between their command line text and FaultConfig, and makes the data two of
 * them need: random filler for garbage and piece sizes for a split reply. ParseFault matches whole
 * words first and then prefixes ending in "=", whose number goes through ParseCount and a range
 * check of its own. The functions share no state, and the same input gives the same result.
 */
#include "FaultMode.h"

#include <algorithm>
#include <cstdlib>

namespace mediaserver {
namespace {

// Digits only, since strtoull would also take spaces and signs. At most 18 digits stay below the
// 64-bit limit, so the conversion cannot overflow. On failure the output is not touched.
bool ParseCount(const std::string& text, uint64_t* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) return false;
  *out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// Works on a local copy that is handed over only at the end, so a refused text leaves the caller's
// configuration unchanged.
bool ParseFault(const std::string& text, FaultConfig* out, std::string* error) {
  FaultConfig fault;
  const std::string closeAfter = "close-after=";
  const std::string resetFirst = "reset-first=";
  const std::string extraBytes = "extra-bytes=";
  const std::string slowReply = "slow-reply=";
  if (text == "reject") {
    fault.kind = FaultConfig::Kind::kReject;
  } else if (text == "garbage") {
    fault.kind = FaultConfig::Kind::kGarbage;
  } else if (text == "split-reply") {
    fault.kind = FaultConfig::Kind::kSplitReply;
  } else if (text.compare(0, closeAfter.size(), closeAfter) == 0) {
    fault.kind = FaultConfig::Kind::kCloseAfter;
    // Zero is accepted here, unlike for reset-first.
    if (!ParseCount(text.substr(closeAfter.size()), &fault.qwValue)) {
      *error = "close-after needs a byte count";
      return false;
    }
  } else if (text.compare(0, resetFirst.size(), resetFirst) == 0) {
    fault.kind = FaultConfig::Kind::kResetFirst;
    if (!ParseCount(text.substr(resetFirst.size()), &fault.qwValue) || fault.qwValue == 0) {
      *error = "reset-first needs a byte count above 0";
      return false;
    }
  } else if (text.compare(0, extraBytes.size(), extraBytes) == 0) {
    fault.kind = FaultConfig::Kind::kExtraBytes;
    if (!ParseCount(text.substr(extraBytes.size()), &fault.qwValue) || (fault.qwValue > 0 && fault.qwValue < 48) ||
        fault.qwValue > (64u << 20)) {
      *error = "extra-bytes needs 0 or 48 to 67108864 bytes (a record is at least 48 bytes)";
      return false;
    }
  } else if (text.compare(0, slowReply.size(), slowReply) == 0) {
    fault.kind = FaultConfig::Kind::kSlowReply;
    if (!ParseCount(text.substr(slowReply.size()), &fault.qwValue) || fault.qwValue > 60000) {
      *error = "slow-reply needs 0 to 60000 milliseconds";
      return false;
    }
  } else {
    *error = "unknown fault '" + text +
             "' (reject, garbage, close-after=N, reset-first=N, split-reply, extra-bytes=N, slow-reply=MS)";
    return false;
  }
  *out = fault;
  return true;
}

// Gives back the text ParseFault takes, except "none", which it refuses. Leading zeros are lost:
// "close-after=007" comes back as "close-after=7".
std::string FaultText(const FaultConfig& fault) {
  switch (fault.kind) {
    case FaultConfig::Kind::kNone: return "none";
    case FaultConfig::Kind::kReject: return "reject";
    case FaultConfig::Kind::kGarbage: return "garbage";
    case FaultConfig::Kind::kCloseAfter: return "close-after=" + std::to_string(fault.qwValue);
    case FaultConfig::Kind::kResetFirst: return "reset-first=" + std::to_string(fault.qwValue);
    case FaultConfig::Kind::kSplitReply: return "split-reply";
    case FaultConfig::Kind::kExtraBytes: return "extra-bytes=" + std::to_string(fault.qwValue);
    case FaultConfig::Kind::kSlowReply: return "slow-reply=" + std::to_string(fault.qwValue);
  }
  return "?";
}

std::vector<uint8_t> MakeGarbage(size_t length, uint32_t seed) {
  std::vector<uint8_t> out(length);
  // A xorshift state of zero would stay zero for ever, so the lowest bit is set. Seeds 2 and 3
  // therefore give the same bytes.
  uint32_t state = seed | 1;
  for (auto& byte : out) {
    // Draws again on a 'T', so the length stays exact and only the sequence moves on.
    do {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<uint8_t>(state >> 24);
    } while (byte == 'T');
  }
  return out;
}

std::vector<size_t> SplitPieces(size_t total) {
  static const size_t kPattern[] = {1, 7, 100};
  std::vector<size_t> pieces;
  size_t left = total;
  for (size_t i = 0; left > 0; ++i) {
    // The last piece is cut to what is left: 120 bytes give 1, 7, 100, 1, 7, 4. A total of 0 gives
    // no pieces.
    const size_t piece = std::min(left, kPattern[i % 3]);
    pieces.push_back(piece);
    left -= piece;
  }
  return pieces;
}

}  // namespace mediaserver
