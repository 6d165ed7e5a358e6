/*
 * Collects blocks under a Signal's mutex, so a test can sleep until enough have come and then read
 * them. The callback finds its recorder through the context pointer, so the recorder must outlive
 * the play.
 */
#pragma once
// Records what a real-data callback delivers, for tests that wait on it.
#include <cstdint>
#include <mutex>
#include <vector>

#include "Signal.h"
#include "HCNetSDK.h"

struct DeliveredBlock {
  int32_t lPlayHandle;
  uint32_t dwDataType;
  std::vector<uint8_t> bytes;
};

class BlockRecorder {
 public:
  static void Callback(int32_t playHandle, uint32_t dataType, uint8_t* data, uint32_t length, void* context) {
    auto* self = static_cast<BlockRecorder*>(context);
    // The bytes are copied, so the data pointer need only be valid during the call.
    self->m_signal.Update([&] { self->m_blocks.push_back(DeliveredBlock{playHandle, dataType, {data, data + length}}); });
  }

  // Waits until the stream bytes (data type 2) add up to at least `bytes`.
  bool WaitStreamBytes(size_t bytes) {
    return m_signal.Wait([&] { return StreamBytesLocked() >= bytes; });
  }
  bool WaitBlocks(size_t count) {
    return m_signal.Wait([&] { return m_blocks.size() >= count; });
  }
  // Returns a copy, which the caller can walk while more blocks arrive.
  std::vector<DeliveredBlock> Blocks() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_blocks;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_blocks.size();
  }

 private:
  // Takes no lock and relies on the caller holding the mutex. Header blocks count as zero.
  size_t StreamBytesLocked() const {
    size_t total = 0;
    for (const DeliveredBlock& block : m_blocks) {
      total += block.dwDataType == kNetDvrStreamData ? block.bytes.size() : 0;
    }
    return total;
  }

  Signal m_signal;
  std::vector<DeliveredBlock> m_blocks;
};
