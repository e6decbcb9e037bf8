// What our own STUN server answers. It listens on two addresses and two ports
// (four sockets); a binding request is answered from the socket its
// CHANGE-REQUEST asks for, naming the mapped address in both forms and the
// alternate address (other IP, other port) as CHANGED- and OTHER-ADDRESS.
// Anything else (responses, malformed datagrams) gets no answer, so the
// server never talks to a reflector of its own kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "stun/message.hpp"

namespace vez::stun {

struct ServerAddresses {
  std::array<std::string, 2> ip;        // primary, alternate (IP literals)
  std::array<std::uint16_t, 2> port{};  // primary, alternate
};

struct ServerAnswer {
  int ipIndex = 0;  // which socket sends it: ip[ipIndex], port[portIndex]
  int portIndex = 0;
  base::Bytes bytes;
};

// datagram arrived at socket (ipIndex, portIndex) from source.
std::optional<ServerAnswer> answerBindingRequest(base::ByteView datagram, const Host& source, int ipIndex,
                                                 int portIndex, const ServerAddresses& addresses);

}  // namespace vez::stun
