#include "buffer/ByteBuffer.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

ByteBuffer Filled(const char* text, uint32_t size) {
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.Assign(reinterpret_cast<const uint8_t*>(text), size));
  return buffer;
}

// A moved-from buffer is empty, as every reader of Size expects of one
// without data; the target has the block.
TEST(ByteBuffer, MovingLeavesTheSourceEmpty) {
  ByteBuffer source = Filled("abcd", 4);
  const uint8_t* block = source.Data();
  ByteBuffer constructed(std::move(source));
  EXPECT_EQ(nullptr, source.Data());
  EXPECT_EQ(0u, source.Size());
  EXPECT_EQ(block, constructed.Data());
  EXPECT_EQ(4u, constructed.Size());

  ByteBuffer assigned = Filled("xy", 2);
  assigned = std::move(constructed);
  EXPECT_EQ(nullptr, constructed.Data());
  EXPECT_EQ(0u, constructed.Size());
  EXPECT_EQ(block, assigned.Data());
  EXPECT_EQ(4u, assigned.Size());

  ByteBuffer& self = assigned;
  assigned = std::move(self);
  EXPECT_EQ(block, assigned.Data());
  EXPECT_EQ(4u, assigned.Size());
}

}  // namespace
