#include "udp/udp_packet.hpp"

namespace vez::udp {

UdpPacket::UdpPacket(base::TimePoint made, std::uint8_t total, std::uint16_t length)
    : time_(made), length_(length), slots_(total) {}

bool UdpPacket::belongsHere(const UdpSlice& slice) const {
  return slice.TotalSlices() == slots_.size() && slice.Length() == length_;
}

bool UdpPacket::hasSlotFor(const UdpSlice& slice) const {
  return slice.Index() >= 1 && slice.Index() <= slots_.size();
}

std::optional<base::Bytes> UdpPacket::AddSlice(const UdpSlice& slice) {
  if (!hasSlotFor(slice)) return std::nullopt;
  auto& slot = slots_[slice.Index() - 1];
  const auto data = slice.Data();
  if (slot) {
    bufferedBytes_ -= slot->size();
    slot->assign(data.begin(), data.end());
  } else {
    slot.emplace(data.begin(), data.end());
    ++receivedNum_;
  }
  bufferedBytes_ += data.size();
  if (receivedNum_ != totalNum()) return std::nullopt;
  return join();
}

base::Bytes UdpPacket::join() const {
  base::Bytes out;
  out.reserve(bufferedBytes_);
  for (const auto& slot : slots_) out.insert(out.end(), slot->begin(), slot->end());
  return out;
}

}  // namespace vez::udp
