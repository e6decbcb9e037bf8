/*
 * Turns a parsed packet into a Response and renders a Response as one line of log text.
 * readResponse looks up each address through one helper, and the first attribute that fails to
 * decode fails the whole read.
 */
#include "stun/response.hpp"

#include <fmt/format.h>

namespace vez::stun {

namespace {

// Decodes the first present attribute of types; none present is no address.
base::Result<std::optional<Host>> firstAddress(const Packet& packet,
                                               std::initializer_list<std::uint16_t> types) {
  // Presence decides the choice: if the first attribute found is malformed, its error is returned
  // and the later types are not tried.
  for (auto type : types) {
    if (const Attribute* a = packet.find(type)) {
      auto host = decodeAddress(*a, packet.transID);
      if (!host) return host.error();
      return std::optional<Host>(*host);
    }
  }
  return std::optional<Host>();
}

std::string hostText(const std::optional<Host>& host) { return host ? host->String() : "<nil>"; }

}  // namespace

base::Result<Response> readResponse(Packet packet, std::string source) {
  Response r;
  auto mapped = firstAddress(packet, {kAttrXorMappedAddress, kAttrXorMappedAddressOld, kAttrMappedAddress});
  if (!mapped) return mapped.error();
  auto changed = firstAddress(packet, {kAttrChangedAddress});
  if (!changed) return changed.error();
  auto other = firstAddress(packet, {kAttrOtherAddress});
  if (!other) return other.error();
  r.mappedAddr = std::move(*mapped);
  r.changedAddr = std::move(*changed);
  r.otherAddr = std::move(*other);
  // Moved only now, because the lookups above read the packet's attributes and transaction ID.
  r.packet = std::move(packet);
  r.serverAddr = std::move(source);
  // `identical` is still false here; nothing in this function compares the mapped address.
  return r;
}

std::string responseText(const Response* r) {
  if (!r) return "Nil";
  return fmt::format("{{packet nil: false, local: {}, remote: {}, changed: {}, other: {}, identical: {}}}",
                     hostText(r->mappedAddr), r->serverAddr, hostText(r->changedAddr), hostText(r->otherAddr),
                     r->identical);
}

}  // namespace vez::stun
