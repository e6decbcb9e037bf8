// Slice framing of the UDP transport. Every datagram starts with a 6-byte
// header (big-endian): bytes 0-1 = L + 4, byte 2 = sequence code, byte 3 =
// T << 4 | i, bytes 4-5 = L, where L is the length of the whole byte string,
// T the number of slices and i the slice index counted from 1. A byte string
// of up to 1,448 bytes travels whole with bytes 2-3 zero.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::udp {

// Protocol-fixed sizes: peers cut and join with exactly these.
inline constexpr std::size_t kSliceHeaderBytes = 6;
inline constexpr std::size_t kSlicePayloadBytes = 1448;
inline constexpr std::size_t kMaxDatagramBytes = kSliceHeaderBytes + kSlicePayloadBytes;  // 1,454
inline constexpr std::size_t kMaxSlices = 15;                                             // T has four bits
inline constexpr std::size_t kMaxByteStringBytes = kMaxSlices * kSlicePayloadBytes;       // 21,720

// The process-wide sequence code of cut byte strings: one 8-bit counter shared
// by every endpoint of the process, owned by the node state and borrowed by
// the endpoints. take() hands out the current value and advances by one in a
// single atomic step, so concurrent senders never share a code.
class SequenceCounter {
 public:
  std::uint8_t take() { return value_.fetch_add(1, std::memory_order_relaxed); }
  std::uint8_t peek() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint8_t> value_{0};  // wraps from 255 to 0
};

// One datagram to send: the header followed by a view of the caller's bytes.
// Kept apart so the socket can send both without copying them together.
struct OutgoingDatagram {
  std::array<std::uint8_t, kSliceHeaderBytes> header{};
  base::ByteView part;

  std::size_t size() const { return header.size() + part.size(); }
  base::Bytes join() const;
};

// The header of a single datagram or of slice `index` of `total`.
std::array<std::uint8_t, kSliceHeaderBytes> sliceHeader(std::size_t length, std::uint8_t code,
                                                        std::uint8_t total, std::uint8_t index);

// Number of datagrams a byte string of `length` bytes needs (1 when it fits whole).
std::size_t datagramCount(std::size_t length);

// Frames `payload` and hands each datagram, in index order, to
// send(const OutgoingDatagram&) -> base::Result<std::size_t>, building the next
// only after the previous went out. Returns the sum of datagram sizes, or the
// first send error (later slices are not built). A cut byte string takes a code
// from `codes` even when a send fails; a single datagram never does. A byte
// string longer than kMaxByteStringBytes cannot be expressed and is refused
// before anything is sent or any code is taken.
template <class Send>
base::Result<std::size_t> sendFramed(base::ByteView payload, SequenceCounter& codes, Send&& send);

base::Error tooLongError(std::size_t length);

// Read-only accessors of one received datagram (header included); each is
// safe on short input and yields 0 or empty there.
class UdpSlice {
 public:
  explicit UdpSlice(base::ByteView datagram) : bytes_(datagram) {}

  std::uint8_t SequeueCode() const { return bytes_.size() > 2 ? bytes_[2] : 0; }
  std::uint8_t TotalSlices() const { return bytes_.size() > 3 ? bytes_[3] >> 4 : 0; }
  std::uint8_t Index() const { return bytes_.size() > 3 ? bytes_[3] & 0x0F : 0; }
  // L, the length of the whole byte string (0 when too short).
  std::uint16_t Length() const;
  base::ByteView Data() const {
    return bytes_.size() > kSliceHeaderBytes ? bytes_.subspan(kSliceHeaderBytes) : base::ByteView{};
  }
  base::Bytes Clone() const { return base::Bytes(bytes_.begin(), bytes_.end()); }
  base::ByteView bytes() const { return bytes_; }

 private:
  base::ByteView bytes_;
};

template <class Send>
base::Result<std::size_t> sendFramed(base::ByteView payload, SequenceCounter& codes, Send&& send) {
  const std::size_t length = payload.size();
  if (length > kMaxByteStringBytes) return tooLongError(length);
  OutgoingDatagram datagram;
  if (length <= kSlicePayloadBytes) {
    datagram.header = sliceHeader(length, 0, 0, 0);
    datagram.part = payload;
    return send(std::as_const(datagram));
  }
  const auto total = static_cast<std::uint8_t>(datagramCount(length));
  const std::uint8_t code = codes.take();
  std::size_t sent = 0;
  for (std::uint8_t index = 1; index <= total; ++index) {
    const std::size_t offset = (index - 1) * kSlicePayloadBytes;
    datagram.header = sliceHeader(length, code, total, index);
    datagram.part = payload.subspan(offset, std::min(kSlicePayloadBytes, length - offset));
    auto result = send(std::as_const(datagram));
    if (!result) return result.error();
    sent += *result;
  }
  return sent;
}

}  // namespace vez::udp
