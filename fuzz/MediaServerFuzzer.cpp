// The media server's readers on arbitrary bytes. Input: one byte, then the
// rest. Its top bit chooses a request (the rest, zero-padded to 2048 bytes;
// the next bit puts the fixed request line and header block before it) or a
// stream (the low bits choose the block sizes).
// A request that is accepted must be exactly what the server's writer makes
// of its values; the stream's records and damage figures must not depend on
// how the stream was cut; every record is at least a header long and every
// access unit found in a payload lies inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WireFormat.h"

using namespace mediaserver;

namespace {

struct Scan {
  std::vector<std::vector<uint8_t>> records;
  CRecordScanner::Figures figures;
  size_t nPending = 0;
};

Scan ScanInBlocks(const uint8_t* data, size_t size, uint8_t largest) {
  Scan scan;
  CRecordScanner scanner;
  uint32_t state = largest * 2654435761u + 1;
  for (size_t at = 0; at < size;) {
    state = state * 1103515245u + 12345u;
    const size_t block = largest == 0 ? size - at : std::min<size_t>(1 + (state >> 8) % largest, size - at);
    scanner.Append(data + at, block);
    at += block;
    const uint8_t* record = nullptr;
    size_t length = 0;
    while (scanner.Next(&record, &length)) scan.records.emplace_back(record, record + length);
  }
  scan.figures = scanner.GetFigures();
  scan.nPending = scanner.Pending();
  return scan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;

  if (mode & 0x80) {
    std::string text;
    if (mode & 0x40) {
      text = "POST / HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nAccept-Encoding: gzip, deflate\r\n"
             "User-Agent: Kestrum/4.0\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
    }
    text.append(reinterpret_cast<const char*>(data), std::min(size, kLinkMessageSize - text.size()));
    std::vector<uint8_t> request(text.begin(), text.end());
    request.resize(kLinkMessageSize, 0);
    LinkParams params;
    std::string error;
    if (ParseLinkRequest(request.data(), request.size(), &params, &error) && BuildLinkRequest(params) != request) {
      std::abort();
    }
    return 0;
  }

  const Scan whole = ScanInBlocks(data, size, 0);
  const Scan cut = ScanInBlocks(data, size, static_cast<uint8_t>(mode & 0x7F));
  if (whole.records != cut.records || whole.figures.qwDamage != cut.figures.qwDamage ||
      whole.figures.qwSkippedBytes != cut.figures.qwSkippedBytes || whole.nPending != cut.nPending) {
    std::abort();
  }
  for (const std::vector<uint8_t>& record : whole.records) {
    if (record.size() < kPacketHeaderSize || record.size() > kMaxRecordLength) std::abort();
    if (CheckHeader(record.data(), record.size()) != HeaderFault::kNone) continue;
    const PacketHeader header = DecodeHeader(record.data());
    const size_t payload = record.size() - kPacketHeaderSize;
    const VideoPayload video = ReadVideoPayload(header, record.data() + kPacketHeaderSize, payload);
    if (video.nOffset + video.nLength > payload) std::abort();
  }
  return 0;
}
