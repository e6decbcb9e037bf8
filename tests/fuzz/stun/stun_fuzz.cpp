// STUN parsing on arbitrary datagrams, as the client reads responses and our
// server reads requests. Beyond "no crash, no overread": whatever parses
// re-encodes to bytes that parse to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stun/response.hpp"
#include "stun/server_answer.hpp"

namespace {

bool sameAttributes(const vez::stun::Packet& a, const vez::stun::Packet& b) {
  if (a.attributes.size() != b.attributes.size()) return false;
  for (std::size_t i = 0; i < a.attributes.size(); ++i) {
    const auto& x = a.attributes[i];
    const auto& y = b.attributes[i];
    if (x.types != y.types || x.length != y.length || x.value != y.value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vez::base::ByteView input(data, size);
  auto packet = vez::stun::parsePacket(input);
  if (!packet) return 0;
  auto response = vez::stun::readResponse(*packet, "192.0.2.1:3478");
  if (response) (void)vez::stun::responseText(&*response);

  // Padding restored at the very end can push a maximal message past the limit.
  if (size > vez::stun::kMaxMessageBytes - 3) return 0;
  auto again = vez::stun::parsePacket(vez::stun::encodePacket(*packet, false));
  if (!again || again->types != packet->types || again->transID != packet->transID ||
      !sameAttributes(*again, *packet)) {
    std::abort();
  }
  const vez::stun::ServerAddresses addresses{{"192.0.2.1", "192.0.2.2"}, {3478, 3479}};
  auto answer =
      vez::stun::answerBindingRequest(input, vez::stun::Host{1, "198.51.100.1", 9}, 0, 1, addresses);
  if (answer && !vez::stun::parsePacket(answer->bytes)) std::abort();
  return 0;
}
