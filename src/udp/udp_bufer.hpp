// The packets under reassembly from one sender, keyed by sequence code. At
// most `maxPackets` are held; a new one beyond that pushes out the oldest, so
// a sender that floods first slices cannot grow memory without bound.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "udp/udp_packet.hpp"

namespace vez::udp {

// Protocol-fixed: a packet older than this is incomplete for good.
inline constexpr base::Duration kReassemblyTimeout = std::chrono::seconds(15);

class UdpBufer {
 public:
  explicit UdpBufer(std::size_t maxPackets) : maxPackets_(maxPackets) {}

  // Adds one slice (T != 0 expected; T == 0 yields nothing). A packet under
  // the slice's code that has expired, or that holds a different byte string
  // (other T or L), is replaced by a new one. Returns the assembled string
  // and forgets its packet.
  std::optional<base::Bytes> AddSlice(const UdpSlice& slice, base::TimePoint now);

  // Removes every packet that IsExpeired(maxAge).
  void Clear(base::TimePoint now, base::Duration maxAge);
  bool IsEmpty() const { return packets_.empty(); }

  std::size_t packetCount() const { return packets_.size(); }
  std::size_t bufferedBytes() const;

 private:
  struct Entry {
    std::uint8_t code;
    UdpPacket packet;
  };

  std::vector<Entry>::iterator find(std::uint8_t code);
  UdpPacket& makePacket(const UdpSlice& slice, base::TimePoint now);

  std::size_t maxPackets_;
  std::vector<Entry> packets_;  // few entries: a linear search beats a map
};

}  // namespace vez::udp
