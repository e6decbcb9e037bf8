/*
 * Turns address and CIDR texts into fixed 16-byte values and back, and classifies and matches
 * them. IPAddress::parse picks the IPv4 or IPv6 reader by the presence of a colon, and both end in
 * fromBytes, which sets the bytes and the IPv4 flag together. Equality compares both, so one
 * address must not exist with two different flags. IPNet builds on this: parse clears the host
 * bits, and contains and maskText derive the same per-byte mask from the prefix.
 */
#include "net/ip_address.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <vector>

namespace vez::net {

namespace {

constexpr std::array<std::uint8_t, 12> kV4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    // Takes at most three digits, so value stays below 1000. A fourth digit is then found where a
    // dot or the end of the text must be, and the address is refused.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(s[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    // Leading zeros are refused: "010" would mean octal to some readers.
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (pos != s.size()) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes groups from the left and notes in ellipsis the byte offset where "::" stood. The gap is
// opened only at the end, once the number of bytes written is known.
std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view s) {
  std::array<std::uint8_t, 16> out{};
  int ellipsis = -1;
  int n = 0;  // bytes written
  std::size_t pos = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    pos = 2;
    // "::" alone is the all-zero address, which out already holds.
    if (pos == s.size()) return out;
  }
  while (pos < s.size()) {
    std::size_t start = pos;
    unsigned value = 0;
    while (pos < s.size() && hexValue(s[pos]) >= 0 && pos - start < 4) {
      value = value * 16 + static_cast<unsigned>(hexValue(s[pos]));
      ++pos;
    }
    if (pos == start) return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
      // Trailing dotted IPv4 part.
      if (n > 12) return std::nullopt;
      auto v4 = parseV4(s.substr(start));
      if (!v4) return std::nullopt;
      std::memcpy(out.data() + n, v4->data(), 4);
      n += 4;
      pos = s.size();
      break;
    }
    // A group takes two bytes, so a ninth group would write past the end of out.
    if (n > 14) return std::nullopt;
    out[n++] = static_cast<std::uint8_t>(value >> 8);
    out[n++] = static_cast<std::uint8_t>(value);
    if (pos == s.size()) break;
    if (s[pos] != ':') return std::nullopt;
    ++pos;
    if (pos < s.size() && s[pos] == ':') {
      // A second "::" is refused, as the split of the zeros between the two would be ambiguous.
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = n;
      ++pos;
      if (pos == s.size()) break;
    } else if (pos == s.size()) {
      return std::nullopt;  // trailing single ':'
    }
  }
  if (n < 16) {
    if (ellipsis < 0) return std::nullopt;
    int shift = 16 - n;
    // Moves the bytes after "::" to the end, last byte first so that none is overwritten before it
    // is moved. For "1::2", n is 4, ellipsis 2 and shift 12: bytes 2 and 3 go to 14 and 15, and
    // the next loop zeroes 2 to 13.
    for (int i = n - 1; i >= ellipsis; --i) out[i + shift] = out[i];
    for (int i = ellipsis; i < ellipsis + shift; ++i) out[i] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return out;
}

}  // namespace

std::optional<IPAddress> IPAddress::parse(std::string_view text) {
  IPAddress ip;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parseV4(text);
    if (!v4) return std::nullopt;
    return fromBytes(v4->data(), 4);
  }
  auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  return fromBytes(v6->data(), 16);
}

IPAddress IPAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::uint8_t raw[4] = {a, b, c, d};
  return fromBytes(raw, 4);
}

// Any len other than 4 reads 16 bytes, so the caller must have that many.
IPAddress IPAddress::fromBytes(const std::uint8_t* bytes, std::size_t len) {
  IPAddress ip;
  if (len == 4) {
    std::memcpy(ip.bytes_.data(), kV4Prefix.data(), 12);
    std::memcpy(ip.bytes_.data() + 12, bytes, 4);
    ip.v4_ = true;
  } else {
    std::memcpy(ip.bytes_.data(), bytes, 16);
    // Mapped bytes count as IPv4 here too, so an address read from an IPv6 header equals the same
    // one parsed from dotted text.
    ip.v4_ = std::memcmp(bytes, kV4Prefix.data(), 12) == 0;
  }
  return ip;
}

std::size_t IPAddressHash::operator()(const IPAddress& ip) const {
  std::uint64_t halves[2];
  std::memcpy(halves, ip.bytes16().data(), sizeof halves);
  // The first half is zero for IPv4, so the second half alone tells those addresses apart. The
  // multiplier spreads the network half of an IPv6 address before the two are mixed.
  return std::hash<std::uint64_t>{}(halves[0] * 0x9E3779B97F4A7C15ULL ^ halves[1]);
}

std::uint32_t IPAddress::v4Value() const {
  const std::uint8_t* b = bytes_.data() + 12;
  // Widened to unsigned before shifting, since a first byte of 128 or more would reach the sign
  // bit of an int.
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::string IPAddress::String() const {
  if (v4_) {
    // Written in place: the receive path names a packet's source this way.
    const std::uint8_t* b = bytes_.data() + 12;
    char text[15];
    char* end = text;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) *end++ = '.';
      end = std::to_chars(end, text + sizeof text, b[i]).ptr;
    }
    return std::string(text, end);
  }
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
  // Longest run of two or more zero groups becomes "::" (first one on ties).
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // The loop's own ++i adds the last step: a run of three groups from index 2 goes on at index
      // 5.
      i += bestLen - 1;
      continue;
    }
    // After "::" the text already ends in a colon, so no separator is added.
    if (!out.empty() && out.back() != ':') out.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (groups[i] >> shift) & 0xf;
      // Leading zeros are skipped but the last digit is written even when zero: 0x00a0 gives "a0"
      // and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
  }
  return out;
}

bool IPAddress::isLoopback() const {
  if (v4_) return bytes_[12] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes_ == kLoop;
}

bool IPAddress::isLinkLocalUnicast() const {
  if (v4_) return bytes_[12] == 169 && bytes_[13] == 254;
  // Tests the ten bits of fe80::/10, so second bytes 0x80 to 0xbf match.
  return bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
}

bool IPAddress::isMulticast() const {
  if (v4_) return (bytes_[12] & 0xf0) == 0xe0;
  return bytes_[0] == 0xff;
}

bool IPAddress::isUnspecified() const {
  if (v4_) return v4Value() == 0;
  for (auto b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

bool IPAddress::isGlobalUnicast() const {
  if (v4_ && v4Value() == 0xffffffffu) return false;
  return !isLoopback() && !isLinkLocalUnicast() && !isMulticast() && !isUnspecified();
}

base::Result<IPNet> IPNet::parse(std::string_view cidr) {
  auto bad = [&] { return base::makeError("invalid CIDR address: " + std::string(cidr)); };
  auto slash = cidr.find('/');
  if (slash == std::string_view::npos) return bad();
  auto ip = IPAddress::parse(cidr.substr(0, slash));
  std::string_view digits = cidr.substr(slash + 1);
  // Three digits are enough for 128 and keep prefix far from overflow.
  if (!ip || digits.empty() || digits.size() > 3) return bad();
  int prefix = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad();
    prefix = prefix * 10 + (c - '0');
  }
  if (digits.size() > 1 && digits[0] == '0') return bad();
  // A mapped text has parsed as IPv4, so its prefix is measured against 32.
  const int bits = ip->isV4() ? 32 : 128;
  if (prefix > bits) return bad();
  std::array<std::uint8_t, 16> raw{};
  std::memcpy(raw.data(), ip->data(), ip->size());
  for (int i = 0; i < static_cast<int>(ip->size()); ++i) {
    // Counts the network bits in byte i. For /22 the four bytes keep 8, 8, 6 and 0 bits; 0xff00 >>
    // 6 has the low byte 0xfc, so the third mask byte is 252.
    int keep = std::clamp(prefix - i * 8, 0, 8);
    raw[i] &= static_cast<std::uint8_t>(0xff00 >> keep);
  }
  return IPNet{IPAddress::fromBytes(raw.data(), ip->size()), prefix};
}

bool IPNet::contains(const IPAddress& ip) const {
  if (ip.isV4() != base.isV4()) return false;
  const std::uint8_t* a = ip.data();
  const std::uint8_t* b = base.data();
  for (int i = 0; i < static_cast<int>(ip.size()); ++i) {
    int keep = std::clamp(prefix - i * 8, 0, 8);
    auto mask = static_cast<std::uint8_t>(0xff00 >> keep);
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

std::string IPNet::maskText() const {
  std::string out;
  for (int i = 0; i < static_cast<int>(base.size()); ++i) {
    int keep = std::clamp(prefix - i * 8, 0, 8);
    if (i > 0) out.push_back('.');
    out += std::to_string(0xff & (0xff00 >> keep));
  }
  return out;
}

}  // namespace vez::net
