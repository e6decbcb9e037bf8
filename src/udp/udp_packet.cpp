/*
 * Gathers the slices of one byte string and hands the string out when the last missing one
 * arrives. A packet starts in one buffer if its T and L fit the usual cut, and switches for good
 * to separate slots at the first slice of another size. The bit mask and the count of received
 * slices carry over that switch, so completion is judged the same way in both modes.
 */
#include "udp/udp_packet.hpp"

#include <algorithm>

namespace vez::udp {

// L must need exactly T usual slices to start in place. With L = 3,000, T = 3 fits (2,896 < 3,000
// <= 4,344), but T = 4 does not and gets slots at once.
UdpPacket::UdpPacket(base::TimePoint made, std::uint8_t total, std::uint16_t length)
    : time_(made),
      length_(length),
      total_(total),
      inPlace_(total > 0 && length > (total - 1) * kSlicePayloadBytes &&
               length <= total * kSlicePayloadBytes) {
  if (!inPlace_) slots_.resize(total);
}

bool UdpPacket::belongsHere(const UdpSlice& slice) const {
  return slice.TotalSlices() == total_ && slice.Length() == length_;
}

bool UdpPacket::hasSlotFor(const UdpSlice& slice) const {
  return slice.Index() >= 1 && slice.Index() <= total_;
}

std::size_t UdpPacket::usualSize(std::size_t index) const {
  // With L = 3,000 and T = 3, the last slice has 3,000 - 2,896 = 104 bytes. This holds only for
  // in-place packets; for others the subtraction could go below zero.
  return index < total_ ? kSlicePayloadBytes : length_ - (total_ - 1) * kSlicePayloadBytes;
}

void UdpPacket::keepSlotsApart() {
  slots_.resize(total_);
  bufferedBytes_ = 0;
  for (std::size_t i = 0; i < total_; ++i) {
    if ((filled_ & (1u << i)) == 0) continue;
    const auto from = whole_.begin() + static_cast<std::ptrdiff_t>(i * kSlicePayloadBytes);
    slots_[i].assign(from, from + static_cast<std::ptrdiff_t>(usualSize(i + 1)));
    bufferedBytes_ += slots_[i].size();
  }
  // Swapping with an empty temporary releases the buffer's memory, which clear() would keep.
  base::Bytes().swap(whole_);
  inPlace_ = false;
}

std::optional<base::Bytes> UdpPacket::AddSlice(const UdpSlice& slice) {
  if (!hasSlotFor(slice)) return std::nullopt;
  const std::size_t slot = slice.Index() - 1u;
  const auto data = slice.Data();
  if (inPlace_ && data.size() != usualSize(slot + 1)) keepSlotsApart();
  if (inPlace_) {
    if (whole_.empty()) whole_.resize(length_);
    std::copy(data.begin(), data.end(),
              whole_.begin() + static_cast<std::ptrdiff_t>(slot * kSlicePayloadBytes));
    // The whole buffer is allocated at the first slice, so all L bytes count from then on.
    bufferedBytes_ = whole_.size();
  } else {
    // The old slot size is taken off first, so a repeated slice isn't counted twice.
    bufferedBytes_ = bufferedBytes_ - slots_[slot].size() + data.size();
    slots_[slot].assign(data.begin(), data.end());
  }
  if ((filled_ & (1u << slot)) == 0) {
    filled_ = static_cast<std::uint16_t>(filled_ | (1u << slot));
    ++receivedNum_;
  }
  if (receivedNum_ != totalNum()) return std::nullopt;
  auto joined = inPlace_ ? std::move(whole_) : join();
  bufferedBytes_ = 0;
  return joined;
}

base::Bytes UdpPacket::join() const {
  base::Bytes out;
  out.reserve(bufferedBytes_);
  for (const auto& slot : slots_) out.insert(out.end(), slot.begin(), slot.end());
  return out;
}

}  // namespace vez::udp
