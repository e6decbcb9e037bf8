#include "tap/checksum.hpp"

namespace vez::tap {

std::uint32_t onesSum(base::ByteView data, std::uint32_t sum) {
  // Four bytes at a time into 64 bits: no carry is lost, and 2^16 = 1 modulo
  // 0xFFFF makes the fold at the end give the same sum as 16-bit words.
  std::uint64_t acc = sum;
  std::size_t i = 0;
  const std::uint8_t* p = data.data();
  for (; i + 4 <= data.size(); i += 4) {
    acc += (std::uint32_t{p[i]} << 24) | (std::uint32_t{p[i + 1]} << 16) | (std::uint32_t{p[i + 2]} << 8) |
           p[i + 3];
  }
  for (; i + 2 <= data.size(); i += 2) acc += (std::uint32_t{p[i]} << 8) | p[i + 1];
  if (i < data.size()) acc += std::uint32_t{p[i]} << 8;
  while (acc >> 32) acc = (acc & 0xFFFFFFFFu) + (acc >> 32);
  return static_cast<std::uint32_t>(acc);
}

std::uint16_t foldComplement(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint32_t pseudoHeaderSum(base::ByteView source, base::ByteView destination, std::uint8_t protocol,
                              std::uint32_t segmentBytes) {
  std::uint32_t sum = onesSum(source);
  sum = onesSum(destination, sum);
  std::uint64_t acc = std::uint64_t{sum} + protocol + (segmentBytes >> 16) + (segmentBytes & 0xFFFFu);
  while (acc >> 32) acc = (acc & 0xFFFFFFFFu) + (acc >> 32);
  return static_cast<std::uint32_t>(acc);
}

}  // namespace vez::tap
