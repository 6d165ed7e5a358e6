// Chunking packets into stream records and reading them back, each timed
// against memcpy of the same bytes in the same run: "vs_memcpy" is the
// throughput as a fraction of memcpy's (each stream byte is copied once, so
// the goal is at least 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "buffer/CPacket.h"
#include "buffer/CStreamRecordReader.h"
#include "buffer/StreamRecord.h"
#include "frame/RefPtr.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The length counts the 40-byte header, so it must be at least 40: the subtraction is unsigned and
// would wrap below that.
RefPtr<CPacket> PacketOfLength(uint32_t length) {
  std::vector<uint8_t> payload(length - 40, 0x33);
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  packet->BuildFromPayload(payload.data(), static_cast<uint32_t>(payload.size()));
  return packet;
}

void BM_ChunkRecord(benchmark::State& state) {
  RefPtr<CPacket> packet = PacketOfLength(static_cast<uint32_t>(state.range(0)));
  // Room for the 8 bytes a record has in front of its packet; the copies below start at 8 for the
  // header and 48 for the payload, leaving those 8 bytes unwritten.
  std::vector<uint8_t> copy(packet->GetLength() + 8);
  double chunking = 0, copying = 0;
  for (auto _ : state) {
    // Declared inside the loop so that every iteration fills an empty list; it is released after
    // the last clock reading and stays out of both times.
    ChunkList chunks;
    const auto t0 = Clock::now();
    AppendRecordChunks(*packet, StreamRecord::kChunkSize, chunks);
    const auto t1 = Clock::now();
    std::memcpy(copy.data() + 8, packet->GetHeader(), CPacketView::kHeaderSize);
    std::memcpy(copy.data() + 48, packet->GetPayload(), packet->GetPayloadLen());
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(chunks.back().Data());
    chunking += Seconds(t0, t1);
    copying += Seconds(t1, t2);
    // Only the chunking counts as the iteration's time, which UseManualTime needs to be told; the
    // memcpy serves the ratio alone.
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  // With 4 µs of copying against 8 µs of chunking this gives 0.5.
  state.counters["vs_memcpy"] = copying / chunking;
}
BENCHMARK(BM_ChunkRecord)->Arg(100 * 1024)->UseManualTime();

// 64 MB of records of mixed sizes, cut into blocks of 1 byte to 64 KB.
struct Stream {
  std::vector<uint8_t> bytes;
  // Offset into bytes and size; the blocks follow each other without gaps and ignore record
  // borders.
  std::vector<std::pair<size_t, uint32_t>> blocks;
  size_t records = 0;
};

const Stream& SixtyFourMegabytes() {
  // Built on the first call and kept, so repeated runs of the benchmark share one stream and its
  // cost falls outside the timed loop.
  static const Stream stream = [] {
    Stream s;
    // The fixed seed repeats the same sizes on each run of one build, which keeps results
    // comparable.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> recordSize(40, 150000);
    const size_t total = size_t{64} << 20;
    while (s.bytes.size() < total) {
      // The added 1 makes lengths 41 to 150001, so every packet has at least one payload byte.
      RefPtr<CPacket> packet = PacketOfLength(recordSize(random) + 1);
      ChunkList chunks;
      AppendRecordChunks(*packet, StreamRecord::kChunkSize, chunks);
      for (const ByteBuffer& chunk : chunks) s.bytes.insert(s.bytes.end(), chunk.Data(), chunk.Data() + chunk.Size());
      ++s.records;
    }
    std::uniform_int_distribution<uint32_t> blockSize(1, 65536);
    for (size_t at = 0; at < s.bytes.size();) {
      // The last block is cut to what remains; a size of at least 1 guarantees the loop advances.
      const uint32_t size = static_cast<uint32_t>(std::min<size_t>(blockSize(random), s.bytes.size() - at));
      s.blocks.emplace_back(at, size);
      at += size;
    }
    return s;
  }();
  return stream;
}

void BM_ReadStream(benchmark::State& state) {
  const Stream& stream = SixtyFourMegabytes();
  std::vector<uint8_t> copy(stream.bytes.size());
  double reading = 0, copying = 0;
  for (auto _ : state) {
    // A fresh reader per iteration, since it carries a record split across blocks from one input
    // to the next.
    CStreamRecordReader reader;
    size_t records = 0;
    const auto t0 = Clock::now();
    for (const auto& block : stream.blocks) {
      reader.SetInput(stream.bytes.data() + block.first, block.second);
      const uint8_t* record = nullptr;
      uint32_t length = 0;
      // Each block is drained before the next is set; a record may end many blocks after it began,
      // or several may end in one.
      while (reader.Next(&record, &length) == CStreamRecordReader::RECORD) {
        benchmark::DoNotOptimize(record);
        ++records;
      }
    }
    const auto t1 = Clock::now();
    // Copied block by block, so memcpy handles the same pieces as the reader did.
    for (const auto& block : stream.blocks)
      std::memcpy(copy.data() + block.first, stream.bytes.data() + block.first, block.second);
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = Clock::now();
    // Checked after both timings; a count that differs from the number of records built turns the
    // result into an error.
    if (records != stream.records) state.SkipWithError("records lost");
    reading += Seconds(t0, t1);
    copying += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes.size()));
  state.counters["vs_memcpy"] = copying / reading;
  state.counters["records"] = static_cast<double>(stream.records);
}
BENCHMARK(BM_ReadStream)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
