/*
 * Builds the reply to one binding request and picks the socket that has to send it. The change
 * flags affect only that choice; the addresses in the reply depend on the sender and the receiving
 * socket. No state is kept between calls.
 */
#include "stun/server_answer.hpp"

namespace vez::stun {

namespace {

// Encodes with packet.transID, so the transaction ID must be set before the first call.
bool addAddress(Packet& packet, std::uint16_t type, const std::string& ip, std::uint16_t port) {
  auto attribute = encodeAddress(type, ip, port, packet.transID);
  if (!attribute) return false;
  packet.attributes.push_back(std::move(*attribute));
  return true;
}

}  // namespace

std::optional<ServerAnswer> answerBindingRequest(base::ByteView datagram, const Host& source, int ipIndex,
                                                 int portIndex, const ServerAddresses& addresses) {
  auto request = parsePacket(datagram);
  if (!request || request->types != kBindingRequest) return std::nullopt;
  const std::uint32_t flags = changeFlags(*request);
  ServerAnswer answer;
  // Indices must be 0 or 1: a request at (0, 1) with only the IP flag leaves from (1, 1).
  answer.ipIndex = (flags & kChangeIpFlag) ? 1 - ipIndex : ipIndex;
  answer.portIndex = (flags & kChangePortFlag) ? 1 - portIndex : portIndex;

  Packet response;
  response.types = kBindingResponse;
  response.transID = request->transID;
  const std::string& otherIp = addresses.ip[static_cast<std::size_t>(1 - ipIndex)];
  const std::uint16_t otherPort = addresses.port[static_cast<std::size_t>(1 - portIndex)];
  if (!addAddress(response, kAttrXorMappedAddress, source.ip, source.port) ||
      !addAddress(response, kAttrMappedAddress, source.ip, source.port) ||
      !addAddress(response, kAttrChangedAddress, otherIp, otherPort) ||
      !addAddress(response, kAttrOtherAddress, otherIp, otherPort)) {
    // One address that cannot be encoded drops the whole answer.
    return std::nullopt;
  }
  answer.bytes = encodePacket(response, true);
  return answer;
}

}  // namespace vez::stun
