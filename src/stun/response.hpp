// A binding response as the NAT test reads it: the parsed message, where it
// came from, the addresses it names (in the preference order of the XOR and
// plain forms) and whether the mapped address is one of this machine's.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "stun/message.hpp"

namespace vez::stun {

struct Response {
  Packet packet;
  std::string serverAddr;  // source of the datagram, ip:port
  std::optional<Host> mappedAddr;
  std::optional<Host> changedAddr;
  std::optional<Host> otherAddr;
  bool identical = false;

  // CHANGED-ADDRESS, else OTHER-ADDRESS.
  const std::optional<Host>& alternate() const { return changedAddr ? changedAddr : otherAddr; }
};

// Reads the address attributes of packet: XOR-MAPPED-ADDRESS (0x0020), else
// its older code 0x8020, else MAPPED-ADDRESS; CHANGED- and OTHER-ADDRESS.
// An address attribute too short for its family is kErrFormat.
base::Result<Response> readResponse(Packet packet, std::string source);

// "{packet nil: false, local: <mapped>, remote: <source>, changed: ...,
// other: ..., identical: ...}", absent addresses as "<nil>"; "Nil" for none.
std::string responseText(const Response* response);

}  // namespace vez::stun
