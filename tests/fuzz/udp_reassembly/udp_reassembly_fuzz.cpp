// Reassembly under arbitrary sequences of datagrams from several senders.
// Input: records of [kind][sender][seconds][length][bytes...]. Kind even: a
// raw datagram from one of eight senders. Kind odd: a genuine byte string cut
// and fed whole by a well-behaved sender between the raw ones; it must come
// back exactly. Small limits make every eviction path reachable. Throughout,
// the caps hold, and once everything has expired a pass leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/byte_reader.hpp"
#include "udp/receive.hpp"

namespace {

using vez::base::Bytes;
using vez::base::ByteView;

constexpr vez::udp::ReassemblyLimits kLimits{
    .maxPacketsPerSender = 3, .maxSenders = 4, .maxBufferedBytes = 16384};
// A joined string holds at most 15 slices of at most 1,494 bytes; a sender at
// most maxPacketsPerSender of them.
constexpr std::size_t kMaxJoinedBytes =
    vez::udp::kMaxSlices * (vez::udp::kReceiveBufferBytes - vez::udp::kSliceHeaderBytes);
constexpr std::size_t kSenderCapBytes = 3 * kMaxJoinedBytes;

void check(bool ok) {
  if (!ok) std::abort();
}

void feedGenuine(vez::udp::RecBuffer& buffer, ByteView payload, vez::udp::SequenceCounter& codes,
                 vez::base::TimePoint now) {
  Bytes assembled;
  int delivered = 0;
  auto sent = vez::udp::sendFramed(payload, codes, [&](const vez::udp::OutgoingDatagram& d) {
    const Bytes datagram = d.join();
    auto got = vez::udp::acceptDatagram(buffer, datagram, "[2001:db8::99]:4242", now, assembled);
    if (got) {
      ++delivered;
      check(got->size() == payload.size() && std::equal(got->begin(), got->end(), payload.begin()));
    }
    return vez::base::Result<std::size_t>(datagram.size());
  });
  const bool fits = payload.size() <= vez::udp::kMaxByteStringBytes;
  check(sent.ok() == fits && delivered == (fits ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vez::udp::RecBuffer buffer(kLimits);
  vez::udp::SequenceCounter codes;
  vez::base::TimePoint now{};
  Bytes assembled;
  vez::base::ByteReader in(ByteView(data, size));
  while (!in.empty()) {
    auto kind = in.u8(), sender = in.u8(), seconds = in.u8();
    auto length = in.u16be();
    if (!kind || !sender || !seconds || !length) break;
    now += std::chrono::seconds(*seconds % 20);
    const auto bytes = in.take(std::min<std::size_t>(*length, in.remaining()));
    if (*kind % 2 == 1) {
      feedGenuine(buffer, *bytes, codes, now);
    } else {
      const std::string from = "192.0.2." + std::to_string(*sender % 8) + ":1";
      const ByteView datagram = bytes->first(std::min(bytes->size(), vez::udp::kReceiveBufferBytes));
      auto got = vez::udp::acceptDatagram(buffer, datagram, from, now, assembled);
      if (got) check(got->size() <= kMaxJoinedBytes);
    }
    check(buffer.senderCount() <= kLimits.maxSenders);
    check(buffer.bufferedBytes() <= std::max(kLimits.maxBufferedBytes, kSenderCapBytes));
  }
  now += vez::udp::kReassemblyTimeout + std::chrono::seconds(1);
  buffer.Clear(now);
  check(buffer.senderCount() == 0 && buffer.bufferedBytes() == 0 && buffer.packetCount() == 0);
  return 0;
}
