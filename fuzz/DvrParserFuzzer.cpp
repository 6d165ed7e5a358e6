// The DVR stream-parser stand-in on arbitrary stream bytes cut into arbitrary
// blocks. Input: byte 0 picks the header (bit 0 set: a valid stream header,
// else the next 40 bytes), byte 1 seeds the block sizes, the rest is the
// stream. The access units given must be the same however the stream is
// cut: here once in blocks and once as a whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvr/CStreamParser.h"
#include "dvr/DvrStreamHeader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Unit {
  uint32_t type;
  std::vector<uint8_t> bytes;
  bool operator==(const Unit& o) const { return type == o.type && bytes == o.bytes; }
};

void Drain(dvrsim::CStreamParser& parser, std::vector<Unit>* out) {
  AnalyzePacket packet{};
  while (parser.Next(&packet)) {
    Check(packet.dwPacketType == kAnalyzeKeyFrame || packet.dwPacketType == kAnalyzeRefFrame ||
          packet.dwPacketType == kAnalyzeNonRefFrame);
    Check(packet.dwPacketSize > 0 && packet.pPacketBuffer != nullptr);
    out->push_back(Unit{packet.dwPacketType,
                        std::vector<uint8_t>(packet.pPacketBuffer, packet.pPacketBuffer + packet.dwPacketSize)});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  dvrsim::StreamHeader header = dvrsim::MakeStreamHeader(1, 3);
  size_t at = 2;
  if ((data[0] & 1) == 0) {
    if (size < at + header.size()) return 0;
    std::memcpy(header.data(), data + at, header.size());
    at += header.size();
  }
  const uint8_t* stream = data + at;
  const size_t length = size - at;

  dvrsim::CStreamParser cut, whole;
  const bool opened = cut.Open(header.data());
  Check(opened == dvrsim::IsStreamHeader(header.data()));
  Check(whole.Open(header.data()) == opened);
  std::vector<Unit> fromCut, fromWhole;
  uint32_t state = data[1] * 2654435761u + 1;
  size_t given = 0;
  while (given < length) {
    state = state * 1103515245u + 12345u;
    const size_t block = std::min<size_t>(length - given, 1 + (state >> 16) % 97);
    Check(cut.Input(stream + given, static_cast<uint32_t>(block)) == opened);
    given += block;
    Drain(cut, &fromCut);
  }
  Check(whole.Input(stream, static_cast<uint32_t>(length)) == opened);
  Drain(whole, &fromWhole);
  Check(fromCut == fromWhole);
  size_t total = 0;
  for (const Unit& unit : fromCut) total += unit.bytes.size();
  Check(total <= length);
  Check(opened || fromCut.empty());
  return 0;
}
