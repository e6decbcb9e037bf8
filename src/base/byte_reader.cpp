/*
 * Fixed-width reads go through readInt, which assembles the value byte by byte, so neither host
 * byte order nor alignment matters; the signed reads convert the unsigned result. Bounds checks
 * compare the wanted size with remaining() rather than testing pos_ + n, a sum that could wrap for
 * a huge n.
 */
#include "base/byte_reader.hpp"

#include <algorithm>

namespace vez::base {

template <class T, bool kBigEndian>
Result<T> ByteReader::readInt() {
  if (remaining() < sizeof(T)) return makeError(kEndOfData);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Bytes 12 34 (hex) get shifts 8 and 0 when big-endian, giving 0x1234, but 0 and 8 when
    // little-endian, giving 0x3412.
    std::size_t shift = kBigEndian ? (sizeof(T) - 1 - i) * 8 : i * 8;
    v |= static_cast<std::uint64_t>(data_[pos_ + i]) << shift;
  }
  pos_ += sizeof(T);
  return static_cast<T>(v);
}

Result<std::uint8_t> ByteReader::u8() { return readInt<std::uint8_t, false>(); }
Result<std::uint16_t> ByteReader::u16le() { return readInt<std::uint16_t, false>(); }
Result<std::uint16_t> ByteReader::u16be() { return readInt<std::uint16_t, true>(); }
Result<std::uint32_t> ByteReader::u32le() { return readInt<std::uint32_t, false>(); }
Result<std::uint32_t> ByteReader::u32be() { return readInt<std::uint32_t, true>(); }
Result<std::uint64_t> ByteReader::u64le() { return readInt<std::uint64_t, false>(); }

Result<std::int32_t> ByteReader::i32le() {
  auto v = u32le();
  if (!v) return v.error();
  return static_cast<std::int32_t>(*v);
}

Result<std::int64_t> ByteReader::i64le() {
  auto v = u64le();
  if (!v) return v.error();
  return static_cast<std::int64_t>(*v);
}

Result<ByteView> ByteReader::take(std::size_t n) {
  if (remaining() < n) return makeError(kEndOfData);
  // The view aliases the bytes being read, so it must not outlive them.
  ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Status ByteReader::skip(std::size_t n) {
  if (remaining() < n) return makeError(kEndOfData);
  pos_ += n;
  return okStatus();
}

// An empty prefix matches even at the end of the data and consumes nothing.
bool ByteReader::consumePrefix(ByteView prefix) {
  if (remaining() < prefix.size()) return false;
  if (!std::equal(prefix.begin(), prefix.end(), data_.begin() + static_cast<std::ptrdiff_t>(pos_))) {
    return false;
  }
  pos_ += prefix.size();
  return true;
}

}  // namespace vez::base
