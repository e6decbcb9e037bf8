/*
 * Routes each slice of one sender to the packet open under its sequence code, opening or replacing
 * packets as needed. A packet leaves the list when it completes, expires, is displaced by another
 * string under its code, or is the oldest when room is needed.
 */
#include "udp/udp_bufer.hpp"

#include <algorithm>

namespace vez::udp {

std::vector<UdpBufer::Entry>::iterator UdpBufer::find(std::uint8_t code) {
  return std::find_if(packets_.begin(), packets_.end(), [code](const Entry& e) { return e.code == code; });
}

UdpPacket& UdpBufer::makePacket(const UdpSlice& slice, base::TimePoint now) {
  // A limit of 0 means no limit. Eviction comes before the push, so the new packet can't be its
  // own victim.
  if (maxPackets_ > 0 && packets_.size() >= maxPackets_) {
    auto oldest = std::min_element(packets_.begin(), packets_.end(), [](const Entry& a, const Entry& b) {
      return a.packet.Time() < b.packet.Time();
    });
    packets_.erase(oldest);
  }
  packets_.push_back(Entry{slice.SequeueCode(), UdpPacket(now, slice.TotalSlices(), slice.Length())});
  return packets_.back().packet;
}

std::optional<base::Bytes> UdpBufer::AddSlice(const UdpSlice& slice, base::TimePoint now) {
  if (slice.TotalSlices() == 0) return std::nullopt;
  auto it = find(slice.SequeueCode());
  if (it != packets_.end() &&
      (it->packet.IsExpeired(now, kReassemblyTimeout) || !it->packet.belongsHere(slice))) {
    packets_.erase(it);
    it = packets_.end();
  }
  UdpPacket* packet = nullptr;
  if (it != packets_.end()) {
    packet = &it->packet;
  } else {
    // A slice with no slot in the packet it would open counts for nothing,
    // so it opens nothing either.
    if (slice.Index() < 1 || slice.Index() > slice.TotalSlices()) return std::nullopt;
    // The pointer refers into the vector, so nothing may be added or erased until the slice is
    // stored.
    packet = &makePacket(slice, now);
  }
  auto joined = packet->AddSlice(slice);
  // The code is looked up again because the iterator is still end() when the packet was just
  // opened.
  if (joined) packets_.erase(find(slice.SequeueCode()));
  return joined;
}

void UdpBufer::Clear(base::TimePoint now, base::Duration maxAge) {
  std::erase_if(packets_, [&](const Entry& e) { return e.packet.IsExpeired(now, maxAge); });
}

std::size_t UdpBufer::bufferedBytes() const {
  std::size_t sum = 0;
  for (const auto& e : packets_) sum += e.packet.bufferedBytes();
  return sum;
}

}  // namespace vez::udp
