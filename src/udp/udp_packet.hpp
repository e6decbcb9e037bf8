// One byte string under reassembly: a fixed array of slots, one per slice,
// sized by the T of the first slice that arrived. Slices cut the usual way
// (1,448 bytes each, the rest in the last) are written straight into one
// buffer of L bytes that becomes the result, with no join; slices of other
// sizes are kept one copy per slot and joined in index order at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "udp/slice.hpp"

namespace vez::udp {

class UdpPacket {
 public:
  // made: when the first slice arrived; total and length: its T and L.
  UdpPacket(base::TimePoint made, std::uint8_t total, std::uint16_t length);

  // Stores a private copy of the slice's data in its slot (a repeat replaces
  // the earlier copy and is not counted twice). Returns the joined byte string
  // once every slot is filled. A slice whose index has no slot is dropped.
  std::optional<base::Bytes> AddSlice(const UdpSlice& slice);

  // True when the slice belongs to the byte string this packet holds: the
  // same T and L. A code reused by another string must not mix with this one.
  bool belongsHere(const UdpSlice& slice) const;
  bool hasSlotFor(const UdpSlice& slice) const;

  // True when the packet was made more than maxAge before now.
  bool IsExpeired(base::TimePoint now, base::Duration maxAge) const { return now - time_ > maxAge; }

  base::TimePoint Time() const { return time_; }
  std::int32_t totalNum() const { return total_; }
  std::int32_t receivedNum() const { return receivedNum_; }
  // Bytes held for the slices (what the memory budget counts).
  std::size_t bufferedBytes() const { return bufferedBytes_; }

 private:
  // Size slice `index` (from 1) has when the string was cut the usual way.
  std::size_t usualSize(std::size_t index) const;
  void keepSlotsApart();
  base::Bytes join() const;

  base::TimePoint time_;
  std::uint16_t length_;
  std::uint8_t total_;
  std::uint16_t filled_ = 0;      // bit i: slot i holds a slice
  std::int32_t receivedNum_ = 0;  // distinct filled slots
  bool inPlace_;
  base::Bytes whole_;               // in place: L bytes, slice i at (i - 1) * 1,448
  std::vector<base::Bytes> slots_;  // otherwise: one copy per slot
  std::size_t bufferedBytes_ = 0;
};

}  // namespace vez::udp
