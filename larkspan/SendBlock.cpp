/*
 * Keeps the bytes of one send as a short list of slices, which point either into the block's own
 * copy or into the caller's memory, and lists what remains of them as Asio buffers. The release
 * moves along with the slices, so it runs once, from the last owner.
 */
#include "SendBlock.h"

#include <utility>

namespace Larkspan {

SendBlock::SendBlock(const char* bytes, size_t size) : m_copy(bytes, bytes + size), m_nSlices(1), m_nSize(size) {
  m_slices[0] = SendSlice{m_copy.data(), static_cast<uint32_t>(size)};
}

SendBlock::SendBlock(const SendSlice* slices, int count) : m_nSlices(count) {
  for (int i = 0; i < count; ++i) {
    m_slices[i] = slices[i];
    m_nSize += slices[i].dwLength;
  }
}

SendBlock::SendBlock(SendBlock&& other) noexcept { *this = std::move(other); }

SendBlock& SendBlock::operator=(SendBlock&& other) noexcept {
  if (this == &other) return *this;
  // What this block held goes back first; its release would be lost once overwritten below.
  Give();
  // A copy's bytes stay where they are when the vector moves.
  m_copy = std::move(other.m_copy);
  std::swap(m_slices, other.m_slices);
  // The source ends up with no slices and no release, so its destructor gives nothing back.
  m_nSlices = std::exchange(other.m_nSlices, 0);
  m_release = std::exchange(other.m_release, nullptr);
  m_pContext = std::exchange(other.m_pContext, nullptr);
  m_nSize = std::exchange(other.m_nSize, 0);
  return *this;
}

SendBlock::~SendBlock() { Give(); }

void SendBlock::Hold(SendRelease release, void* context) {
  m_release = release;
  m_pContext = context;
}

void SendBlock::Give() {
  if (m_release) m_release(m_pContext);
  m_release = nullptr;
}

void SendBlock::AppendBuffers(size_t from, std::vector<asio::const_buffer>& out) const {
  for (int i = 0; i < m_nSlices; ++i) {
    const size_t length = m_slices[i].dwLength;
    if (from < length)
      out.push_back(asio::buffer(static_cast<const char*>(m_slices[i].pData) + from, length - from));
    // `from` becomes an offset into the next slice: with slices of 10 and 20 bytes and from 15,
    // the first is skipped, and the second yields 15 bytes from offset 5.
    from = from > length ? from - length : 0;
  }
}

}  // namespace Larkspan
