// Checked reader over a byte span. Every read either succeeds completely or
// returns the end-of-data error ("EOF") and leaves the position unchanged, so
// decoders never read past the end and never allocate from an unchecked length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::base {

inline constexpr const char* kEndOfData = "EOF";

class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  ByteView rest() const { return data_.subspan(pos_); }

  Result<std::uint8_t> u8();
  Result<std::uint16_t> u16le();
  Result<std::uint16_t> u16be();
  Result<std::uint32_t> u32le();
  Result<std::uint32_t> u32be();
  Result<std::int32_t> i32le();
  Result<std::uint64_t> u64le();
  Result<std::int64_t> i64le();
  // A view of the next n bytes; fails without consuming when fewer remain.
  Result<ByteView> take(std::size_t n);
  Status skip(std::size_t n);
  // True and consumes when the next bytes equal prefix.
  bool consumePrefix(ByteView prefix);

 private:
  template <class T, bool kBigEndian>
  Result<T> readInt();

  ByteView data_;
  std::size_t pos_ = 0;
};

}  // namespace vez::base
