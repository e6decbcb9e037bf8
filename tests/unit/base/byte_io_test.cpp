/*
 * Checks that ByteWriter and ByteReader agree on byte order, and that a failed read or prefix
 * match leaves the reader where it was.
 */
#include <gtest/gtest.h>

#include "base/byte_reader.hpp"
#include "base/byte_writer.hpp"

namespace vez::base {
namespace {

TEST(ByteIo, WritesAndReadsBothByteOrders) {
  Bytes buf;
  ByteWriter w(buf);
  w.u32le(0x01020304);
  w.u32be(0x01020304);
  w.u16be(0xA0B0);
  w.i32le(-5);
  w.u64le(0x1122334455667788ULL);
  // The -5 is 0xfffffffb in two's complement, so low byte first it becomes fbffffff.
  EXPECT_EQ(toHex(buf), "0403020101020304a0b0fbffffff8877665544332211");

  ByteReader r(buf);
  EXPECT_EQ(*r.u32le(), 0x01020304u);
  EXPECT_EQ(*r.u32be(), 0x01020304u);
  EXPECT_EQ(*r.u16be(), 0xA0B0);
  EXPECT_EQ(*r.i32le(), -5);
  EXPECT_EQ(*r.u64le(), 0x1122334455667788ULL);
  EXPECT_TRUE(r.empty());
}

TEST(ByteIo, ShortReadFailsWithoutConsuming) {
  Bytes buf{1, 2, 3};
  ByteReader r(buf);
  auto v = r.u32le();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.message(), kEndOfData);
  EXPECT_EQ(r.position(), 0u);
  EXPECT_FALSE(r.take(4).ok());
  // Taking all three bytes proves that neither failed read above used any up.
  EXPECT_EQ(r.take(3)->size(), 3u);
  EXPECT_FALSE(r.u8().ok());
}

TEST(ByteIo, ConsumePrefixOnlyOnMatch) {
  Bytes buf = toBytes("version!");
  ByteReader r(buf);
  // Differs only in the last letter; a partial advance here would make the next match fail.
  EXPECT_FALSE(r.consumePrefix(asBytes("versiox")));
  EXPECT_TRUE(r.consumePrefix(asBytes("version")));
  EXPECT_EQ(r.remaining(), 1u);
}

}  // namespace
}  // namespace vez::base
