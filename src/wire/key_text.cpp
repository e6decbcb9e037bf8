#include "wire/key_text.hpp"

#include <fmt/format.h>

namespace vez::wire {

std::string macText(base::ByteView mac) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(mac.empty() ? 0 : mac.size() * 3 - 1);
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i != 0) out.push_back(':');
    out.push_back(kDigits[mac[i] >> 4]);
    out.push_back(kDigits[mac[i] & 0x0f]);
  }
  return out;
}

std::string keyText(const std::string& mac, std::uint64_t group, std::int32_t channel) {
  return fmt::format("{}@{}@{}", mac, group, channel);
}

}  // namespace vez::wire
