#pragma once
// One block a peer accepted for sending: a copy of Send's bytes, or the
// slices of a gathered send with what keeps them alive, given back when the
// block goes (written or dropped). Move-only.
#include <asio/buffer.hpp>

#include <cstddef>
#include <vector>

#include "larkspan/NetPeer.h"

namespace Larkspan {

class SendBlock {
 public:
  // A copy of `size` bytes; throws std::bad_alloc.
  SendBlock(const char* bytes, size_t size);
  // The slices (checked by the caller), not copied.
  SendBlock(const SendSlice* slices, int count);
  SendBlock(SendBlock&& other) noexcept;
  SendBlock& operator=(SendBlock&& other) noexcept;
  SendBlock(const SendBlock&) = delete;
  SendBlock& operator=(const SendBlock&) = delete;
  ~SendBlock();

  // From now on the block calls `release(context)` when it goes.
  void Hold(SendRelease release, void* context);

  size_t Size() const { return m_nSize; }
  // Appends the block's bytes from `from` on as buffers.
  void AppendBuffers(size_t from, std::vector<asio::const_buffer>& out) const;

 private:
  void Give();

  std::vector<char> m_copy;
  SendSlice m_slices[kMaxSendSlices] = {};
  int m_nSlices = 0;
  SendRelease m_release = nullptr;  // with m_pContext: held until the block goes
  void* m_pContext = nullptr;
  size_t m_nSize = 0;
};

}  // namespace Larkspan
