// Passing messages between members of one group, unchanged.
#include "base/byte_reader.hpp"
#include "base/logger.hpp"
#include "net/ip_address.hpp"
#include "net/mac_text.hpp"
#include "router/router_core.hpp"

namespace vez::router {

namespace {

// A DataPackage carries one Ethernet frame whose headers travel in clear;
// the IPv4 header starts behind the 14-byte Ethernet header.
constexpr std::size_t kEthernetHeaderBytes = 14;
constexpr std::size_t kIPv4DestinationOffset = 16;
constexpr std::size_t kIPv4MinHeaderBytes = 20;

std::optional<std::string> frameDestinationIPv4(base::ByteView frame) {
  if (frame.size() < kEthernetHeaderBytes + kIPv4MinHeaderBytes) return std::nullopt;
  const base::ByteView ip = frame.subspan(kEthernetHeaderBytes);
  if ((ip[0] >> 4) != 4) return std::nullopt;
  return net::IPAddress::fromBytes(ip.data() + kIPv4DestinationOffset, 4).String();
}

}  // namespace

const Member* RouterCore::memberSending(std::string_view sender, wire::MessageType type) {
  const Member* member = members_.byAddress(sender);
  if (member && scheduler_.clock().now() - member->lastSeen <= settings_.memberExpiry) return member;
  if (debugLogAllowed()) {
    base::debugItems("router: dropped message type", static_cast<int>(type), "from", sender,
                     ": not a member");
  }
  return nullptr;
}

void RouterCore::noteRelayed(std::size_t bytes) {
  ++counters_.relayedPackets;
  counters_.relayedBytes += bytes;
}

void RouterCore::relayData(const wire::UdpMsgView& msg, base::ByteView raw, std::string_view sender) {
  const Member* from = memberSending(sender, msg.MsgType);
  if (!from) {
    ++counters_.relayRefused;
    return;
  }
  // The destination MAC leads the frame; its key is looked up as values.
  const Member* to = msg.Payload.size() >= net::kMacBytes
                         ? members_.byFrameKey(msg.Payload.first(net::kMacBytes), msg.Group, msg.WorkChanID)
                         : nullptr;
  if (!to || to->group != from->group) {
    const auto destination = frameDestinationIPv4(msg.Payload);
    to = destination ? members_.byVirtualIP(from->group, *destination) : nullptr;
  }
  if (!to || to == from) {
    ++counters_.relayRefused;
    if (debugLogAllowed()) {
      base::debugItems("router: dropped DataPackage from", sender, ": no other member of its group owns it");
    }
    return;
  }
  noteRelayed(raw.size());
  sink_.sendTo(Port::kMain, to->address, raw);
}

void RouterCore::relayScan(const wire::UdpMsgView& msg, base::ByteView raw, std::string_view sender) {
  const Member* from = memberSending(sender, msg.MsgType);
  if (!from) {
    ++counters_.relayRefused;
    return;
  }
  const Member* to = members_.byAddress(msg.Domain);
  if (!to || to->group != from->group || to == from) {
    ++counters_.relayRefused;
    if (debugLogAllowed()) {
      base::debugItems("router: dropped scan request from", sender, "for", msg.Domain,
                       ": not a member of its group");
    }
    return;
  }
  noteRelayed(raw.size());
  sink_.sendTo(Port::kMain, to->address, raw);
}

void RouterCore::acceptUpdateConnection(const wire::UdpMsgView& msg, std::string_view sender) {
  // Nodes report pairs that talk directly; the router relays on demand only,
  // so the report needs no bookkeeping beyond a debug line.
  if (!memberSending(sender, msg.MsgType) || !debugLogAllowed()) return;
  base::debugItems("router: direct pair reported by", sender, ":", base::toString(msg.Payload));
}

}  // namespace vez::router
