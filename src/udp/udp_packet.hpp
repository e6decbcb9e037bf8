// One byte string under reassembly: a fixed array of slots, one per slice,
// sized by the T of the first slice that arrived.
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
  std::int32_t totalNum() const { return static_cast<std::int32_t>(slots_.size()); }
  std::int32_t receivedNum() const { return receivedNum_; }
  // Data bytes held in the slots (what the memory budget counts).
  std::size_t bufferedBytes() const { return bufferedBytes_; }

 private:
  base::Bytes join() const;

  base::TimePoint time_;
  std::uint16_t length_;
  std::vector<std::optional<base::Bytes>> slots_;
  std::int32_t receivedNum_ = 0;  // distinct filled slots
  std::size_t bufferedBytes_ = 0;
};

}  // namespace vez::udp
