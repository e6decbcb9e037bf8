/*
 * Moves traffic between the virtual device and the network. onRead takes what the device
 * delivered, cuts it up if a splitter is set, and onPacket passes each result to toNetwork as an
 * Ethernet frame, except address queries on a frame device, which are answered here. DirectWrite
 * is the way back: it unwraps the IP packet for a TUN device and writes it directly or through the
 * coalescer, which flushWrites empties. splitOffloads must come before coalesceWrites, which does
 * nothing without a splitter.
 */
#include "node/virtual_device.hpp"

#include <algorithm>
#include <array>

#include "base/logger.hpp"
#include "net/mac_text.hpp"
#include "tap/framing.hpp"
#include "tap/packet.hpp"

namespace vez::node {

VirtualDevice::VirtualDevice(DeviceType type, std::string tapIp, NodeState& state, RawDevice& raw,
                             base::Random& random)
    : type_(type),
      tapIp_(std::move(tapIp)),
      state_(state),
      raw_(raw),
      random_(random),
      responder_(tap::ResponderAddress::fromTapIP(tapIp_)),
      macs_(macSource()),
      toDevice_([this](const tap::VirtioNetHeader& header, base::ByteView packet) {
        writePacket(header, packet);
      }) {}

std::string VirtualDevice::MacString() const { return state_.hasMac ? net::macText(state_.ownMac) : ""; }

// Both callbacks hold this, as toDevice_ does, so the object must stay where it was constructed.
tap::MacSource VirtualDevice::macSource() {
  return {[this](const net::IPAddress& ip) -> std::optional<tap::MacAddress> {
            const tap::MacAddress* mac = state_.peers.macOf(ip);
            if (mac == nullptr) return std::nullopt;
            return *mac;
          },
          [this] { return tap::RandomMAC(random_); }};
}

void VirtualDevice::splitOffloads(std::size_t deviceMtu) {
  if (type_ == DeviceType::kTun) splitter_.emplace(deviceMtu);
}

void VirtualDevice::coalesceWrites(bool joinUdp) {
  if (splitter_) coalescer_.emplace(joinUdp);
}

void VirtualDevice::flushWrites() {
  if (coalescer_) coalescer_->flush(toDevice_);
}

void VirtualDevice::onRead(base::ByteView raw, const std::function<void(base::Bytes& frame)>& toNetwork) {
  if (!splitter_) {
    onPacket(raw, toNetwork);
    return;
  }
  auto split = splitter_->split(raw, [&](base::ByteView packet) { onPacket(packet, toNetwork); });
  if (!split && state_.debug()) base::logItems("Drop packet from driver:", split.message());
}

void VirtualDevice::onPacket(base::ByteView raw, const std::function<void(base::Bytes& frame)>& toNetwork) {
  if (type_ == DeviceType::kTun) {
    std::array<std::uint8_t, tap::kEthernetHeaderBytes> header{};
    // A packet for which no Ethernet header can be made is dropped.
    if (!tap::writeEthernetHeader(raw, state_.ownMac, macs_, header)) return;
    frame_.assign(header.begin(), header.end());
    frame_.insert(frame_.end(), raw.begin(), raw.end());
  } else {
    switch (tap::classifyFrame(raw)) {
      case tap::FrameKind::TooShort:
        return;
      case tap::FrameKind::Arp:
      case tap::FrameKind::NeighbourSolicitation:
        answer(raw);
        return;
      case tap::FrameKind::Data:
        frame_.assign(raw.begin(), raw.end());
        break;
    }
  }
  // frame_ is reused for the next packet, and one read may yield several, so the callback must
  // finish with it or take its contents before returning.
  toNetwork(frame_);
}

void VirtualDevice::answer(base::ByteView frame) {
  // Without a responder address the query goes unanswered, and it still does not reach the
  // network.
  if (!responder_) return;
  auto reply = tap::classifyFrame(frame) == tap::FrameKind::Arp
                   ? tap::replyArp(frame, *responder_, macs_)
                   : tap::replyNeighbourSolicitation(frame, *responder_, macs_);
  if (reply) DirectWrite(*reply);
}

void VirtualDevice::DirectWrite(base::ByteView frame, std::optional<base::TimePoint> now) {
  base::ByteView out = frame;
  if (type_ == DeviceType::kTun) {
    auto packet = tap::EtherNetPackage(frame).IPPackage();
    if (!packet) return;
    out = packet->bytes();
  }
  // Kept for writePacket, which may run later from flushWrites and needs a time for the log
  // limiter; with none given, its lines are not limited.
  lastWriteTime_ = now;
  if (coalescer_) {
    coalescer_->add(out, toDevice_);
    return;
  }
  writePacket({}, out);
}

void VirtualDevice::writePacket(const tap::VirtioNetHeader& header, base::ByteView packet) {
  base::Status st;
  // Once a coalescer exists, even a lone packet goes out through writeSegment behind a virtio-net
  // header; otherwise the header argument is ignored.
  if (coalescer_) {
    header_.clear();
    tap::writeVirtioNetHeader(header, header_);
    st = raw_.writeSegment(header_, packet);
  } else {
    st = raw_.writeRaw(packet);
  }
  auto mayLog = [&] { return !lastWriteTime_ || state_.packetLog.allow(*lastWriteTime_); };
  if (!st.ok()) {
    if (mayLog()) base::logf("Write ip packet to TAP error:{}\n", st.message());
  } else if (state_.debug() && mayLog()) {
    base::logItems("Write ip package into driver with size:", packet.size());
  }
}

}  // namespace vez::node
