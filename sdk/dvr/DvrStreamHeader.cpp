/*
 * Builds and checks the header that precedes a stream; both functions use the tag, version and
 * codec constants below, so changing one alters what is written and what is accepted together.
 */
#include "dvr/DvrStreamHeader.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace dvrsim {
namespace {

constexpr char kTag[4] = {'Z', 'S', 'D', 'H'};
constexpr uint16_t kVersion = 1;
constexpr uint16_t kCodecH264 = 1;

}  // namespace

StreamHeader MakeStreamHeader(int32_t dvrChannel, uint8_t resolutionCode) {
  StreamHeader header{};
  std::memcpy(header.data(), kTag, sizeof kTag);
  zemrix::WriteLe16(header.data() + 4, kVersion);
  zemrix::WriteLe16(header.data() + 6, kCodecH264);
  zemrix::WriteLe32(header.data() + 8, static_cast<uint32_t>(dvrChannel));
  header[12] = resolutionCode;
  return header;
}

// Needs 8 readable bytes; channel and resolution are not checked, and null gives false.
bool IsStreamHeader(const uint8_t* header) {
  return header && std::memcmp(header, kTag, sizeof kTag) == 0 && zemrix::ReadLe16(header + 4) == kVersion &&
         zemrix::ReadLe16(header + 6) == kCodecH264;
}

}  // namespace dvrsim
