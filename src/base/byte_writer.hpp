// Appending writer with explicit byte order. It writes into a caller-owned
// buffer so the hot path can reuse one buffer (reserve once, clear, refill).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bytes.hpp"

namespace vez::base {

class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16le(std::uint16_t v) { putInt(v, 2, false); }
  void u16be(std::uint16_t v) { putInt(v, 2, true); }
  void u32le(std::uint32_t v) { putInt(v, 4, false); }
  void u32be(std::uint32_t v) { putInt(v, 4, true); }
  void i32le(std::int32_t v) { putInt(static_cast<std::uint32_t>(v), 4, false); }
  void u64le(std::uint64_t v) { putInt(v, 8, false); }
  void i64le(std::int64_t v) { putInt(static_cast<std::uint64_t>(v), 8, false); }
  void bytes(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }
  void text(std::string_view v) { bytes(asBytes(v)); }

  Bytes& buffer() { return out_; }

 private:
  // Staged in a small array and appended at once: one capacity check per
  // integer instead of one per byte (this sits on the per-packet path).
  void putInt(std::uint64_t v, int size, bool bigEndian) {
    std::uint8_t staged[8];
    for (int i = 0; i < size; ++i) {
      int shift = bigEndian ? (size - 1 - i) * 8 : i * 8;
      staged[i] = static_cast<std::uint8_t>(v >> shift);
    }
    // Sized first, then copied: g++ 12 -O3 warns falsely (-Wstringop-overflow)
    // on inserting the staged bytes.
    const std::size_t at = out_.size();
    out_.resize(at + static_cast<std::size_t>(size));
    std::memcpy(out_.data() + at, staged, static_cast<std::size_t>(size));
  }

  Bytes& out_;
};

}  // namespace vez::base
