// The stream record reader on arbitrary bytes in arbitrary block splits.
// Input: two bytes that choose the block sizes and the mode, then the stream,
// or (in the built mode) a script of records and noise the stream is made of.
// Every record the reader returns must be a record of the stream, in stream
// order; as long as the stream never breaks, how it was cut must not change
// what is read; and a stream of records alone yields exactly those records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer/CStreamRecordReader.h"
#include "buffer/StreamRecord.h"
#include "platform/ByteOrder.h"

namespace {

using Record = std::vector<uint8_t>;

struct ReadResult {
  std::vector<Record> records;
  bool broken = false;
};

// Blocks of 1 to `largest` bytes, sizes from a small generator seeded by the input.
ReadResult Read(const uint8_t* stream, size_t size, uint32_t seed, uint32_t largest) {
  ReadResult result;
  CStreamRecordReader reader;
  uint32_t state = seed * 2654435761u + 1;
  size_t searchFrom = 0;
  for (size_t at = 0; at < size;) {
    state = state * 1103515245u + 12345u;
    const size_t block = std::min<size_t>(1 + (state >> 8) % largest, size - at);
    reader.SetInput(stream + at, static_cast<uint32_t>(block));
    at += block;
    for (;;) {
      const uint8_t* record = nullptr;
      uint32_t length = 0;
      const CStreamRecordReader::Result r = reader.Next(&record, &length);
      if (r == CStreamRecordReader::BROKEN) result.broken = true;
      if (r != CStreamRecordReader::RECORD) break;
      if (length < StreamRecord::kMinLength || length > StreamRecord::kMaxLength) std::abort();
      if (length > size) std::abort();
      // The record, with its header, must be in the stream after the previous one.
      uint8_t header[StreamRecord::kHeaderSize] = {'T', 'q', '8', 'R'};
      zemrix::WriteLe32(header + 4, length);
      Record whole(header, header + sizeof header);
      whole.insert(whole.end(), record, record + length);
      const uint8_t* found = std::search(stream + searchFrom, stream + size, whole.begin(), whole.end());
      if (found == stream + size) std::abort();
      searchFrom = static_cast<size_t>(found - stream) + whole.size();
      result.records.emplace_back(record, record + length);
    }
  }
  return result;
}

void AppendRecord(std::vector<uint8_t>& stream, const uint8_t* body, uint32_t length) {
  uint8_t header[StreamRecord::kHeaderSize] = {'T', 'q', '8', 'R'};
  zemrix::WriteLe32(header + 4, length);
  stream.insert(stream.end(), header, header + sizeof header);
  stream.insert(stream.end(), body, body + length);
}

// Script bytes: 0x80 | n puts n raw bytes of noise; any other value b puts a
// record of 40 + 3 × b bytes, taken from the script where it lasts.
std::vector<uint8_t> BuildStream(const uint8_t* script, size_t size, std::vector<Record>& records,
                                 bool& noisy) {
  std::vector<uint8_t> stream;
  for (size_t at = 0; at < size;) {
    const uint8_t op = script[at++];
    const size_t left = size - at;
    if (op & 0x80) {
      const size_t n = std::min<size_t>(op & 0x7F, left);
      stream.insert(stream.end(), script + at, script + at + n);
      at += n;
      noisy = noisy || n > 0;
    } else {
      Record body(StreamRecord::kMinLength + 3u * op, 0);
      std::memcpy(body.data(), script + at, std::min(body.size(), left));
      at += std::min(body.size(), left);
      AppendRecord(stream, body.data(), static_cast<uint32_t>(body.size()));
      records.push_back(body);
    }
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t seed = data[0] | (uint32_t{data[1]} << 8);
  const uint32_t largest = (seed & 0x8000) ? 4096 : 1 + (seed & 0x1F);
  std::vector<Record> built;
  bool noisy = false;
  std::vector<uint8_t> script;
  const uint8_t* stream = data + 2;
  size_t streamSize = size - 2;
  if (seed & 0x4000) {
    script = BuildStream(data + 2, size - 2, built, noisy);
    stream = script.data();
    streamSize = script.size();
  }
  const ReadResult split = Read(stream, streamSize, seed, largest);
  const ReadResult whole = Read(stream, streamSize, 0, 0xFFFFFFFFu);
  if (!split.broken && !whole.broken && split.records != whole.records) std::abort();
  if ((seed & 0x4000) && !noisy && (split.broken || split.records != built)) std::abort();
  return 0;
}
