#include "tap/ip_address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace vez::tap {

namespace {

std::optional<unsigned> parseNumber(std::string_view text, int base, unsigned max) {
  if (text.empty() || text.size() > (base == 10 ? 3u : 4u)) return std::nullopt;
  if (base == 10 && text.size() > 1 && text[0] == '0') return std::nullopt;  // no octal look-alikes
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const auto dot = text.find('.');
    const bool last = i == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto part = parseNumber(text.substr(0, dot), 10, 255);
    if (!part) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*part);
    text = last ? std::string_view{} : text.substr(dot + 1);
  }
  return out;
}

// Groups of one side of "::" (or of the whole text); a dotted quad may end it.
bool parseGroups(std::string_view text, bool mayEndInV4, std::vector<std::uint8_t>& out) {
  while (!text.empty()) {
    const auto colon = text.find(':');
    const auto group = text.substr(0, colon);
    if (colon == std::string_view::npos && mayEndInV4 && group.find('.') != std::string_view::npos) {
      auto v4 = parseV4(group);
      if (!v4) return false;
      out.insert(out.end(), v4->begin(), v4->end());
      return true;
    }
    auto value = parseNumber(group, 16, 0xFFFF);
    if (!value) return false;
    out.push_back(static_cast<std::uint8_t>(*value >> 8));
    out.push_back(static_cast<std::uint8_t>(*value));
    if (colon == std::string_view::npos) return true;
    text = text.substr(colon + 1);
    if (text.empty()) return false;  // trailing single colon
  }
  return true;
}

std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view text) {
  std::vector<std::uint8_t> head, tail;
  const auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(text, true, head) || head.size() != 16) return std::nullopt;
  } else {
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!parseGroups(text.substr(0, gap), false, head)) return std::nullopt;
    if (!parseGroups(text.substr(gap + 2), true, tail)) return std::nullopt;
    if (head.size() + tail.size() > 14) return std::nullopt;
  }
  std::array<std::uint8_t, 16> out{};
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return out;
}

std::string v6Text(const std::array<std::uint8_t, 16>& b) {
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (b[2 * i] << 8) | b[2 * i + 1];
  // The longest run of two or more zero groups (the first on a tie) becomes "::".
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen) bestStart = i, bestLen = j - i;
    i = j == i ? i + 1 : j;
  }
  if (bestStart == 0 && bestLen == 5 && groups[5] == 0xFFFF) {
    return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);  // IPv4-mapped
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

}  // namespace

IpAddress IpAddress::v4From(base::ByteView four) {
  IpAddress a;
  std::copy_n(four.begin(), 4, a.bytes.begin());
  return a;
}

IpAddress IpAddress::v6From(base::ByteView sixteen) {
  IpAddress a;
  a.v6 = true;
  std::copy_n(sixteen.begin(), 16, a.bytes.begin());
  return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parseV4(text);
    if (!v4) return std::nullopt;
    return v4From(*v4);
  }
  auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  return v6From(*v6);
}

std::string IpAddress::text() const {
  if (!v6) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  return v6Text(bytes);
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view cidr) {
  const auto slash = cidr.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = IpAddress::parse(cidr.substr(0, slash));
  if (!address) return std::nullopt;
  const unsigned maxPrefix = address->v6 ? 128 : 32;
  auto prefix = parseNumber(cidr.substr(slash + 1), 10, maxPrefix);
  if (!prefix) return std::nullopt;
  IpNetwork net;
  net.prefix_ = static_cast<int>(*prefix);
  net.base_ = *address;
  for (std::size_t bit = *prefix; bit < address->size() * 8; ++bit) {
    net.base_.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  return net;
}

bool IpNetwork::contains(const IpAddress& address) const {
  if (address.v6 != base_.v6) return false;
  for (int bit = 0; bit < prefix_; ++bit) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((address.bytes[bit / 8] & mask) != (base_.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace vez::tap
