/*
 * Converts between "host:port" text and socket addresses for a UDP socket of a given family.
 * resolveAddress and numericAddress both split the text and normally try it as numbers; only
 * resolveAddress falls back to lookUp, which may block on name resolution. On an AF_INET6 socket,
 * IPv4 addresses are carried in IPv4-mapped form by fromV4, and addressText undoes that when
 * printing. requestReceiveBuffer stands apart and sizes a socket's receive buffer.
 */
#include "platform/posix/socket_address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace vez::platform {

namespace {

struct HostPort {
  std::string host;  // brackets removed
  std::string port;
};

base::Result<HostPort> splitHostPort(std::string_view text) {
  // The last colon parts host and port: "[::1]:4242" gives "::1" and "4242". A bare "::1:4242"
  // leaves "::1" as host and is refused below, as its last group cannot be told from a port.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return base::makeError(fmt::format("address {}: missing port in address", text));
  }
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return base::makeError(fmt::format("address {}: missing ']' in address", text));
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return base::makeError(fmt::format("address {}: too many colons in address", text));
  }
  return HostPort{std::string(host), std::string(text.substr(colon + 1))};
}

std::optional<std::uint16_t> numericPort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so end must reach the end of the text: "80x" fails
  // here, as does 65536 by range. Service names fail too, which sends resolveAddress on to lookUp.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

SocketAddress fromV4(const in_addr& address, std::uint16_t port, int family) {
  SocketAddress out;
  if (family == AF_INET6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&out.storage);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    six->sin6_addr.s6_addr[10] = 0xFF;
    six->sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&six->sin6_addr.s6_addr[12], &address, 4);
    out.length = sizeof(sockaddr_in6);
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&out.storage);
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    four->sin_addr = address;
    out.length = sizeof(sockaddr_in);
  }
  return out;
}

std::optional<SocketAddress> parseNumeric(const HostPort& hp, int family) {
  auto port = numericPort(hp.port);
  if (!port) return std::nullopt;
  in_addr four{};
  if (inet_pton(AF_INET, hp.host.c_str(), &four) == 1) return fromV4(four, *port, family);
  in6_addr six{};
  // An IPv6 literal gives no result for an IPv4 socket, which could not send to it.
  if (family == AF_INET6 && inet_pton(AF_INET6, hp.host.c_str(), &six) == 1) {
    SocketAddress out;
    auto* addr = reinterpret_cast<sockaddr_in6*>(&out.storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons(*port);
    addr->sin6_addr = six;
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

base::Result<SocketAddress> lookUp(const HostPort& hp, int family) {
  addrinfo hints{};
  hints.ai_family = family == AF_INET6 ? AF_UNSPEC : AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &found);
  if (rc != 0) return base::makeError(fmt::format("lookup {}: {}", hp.host, gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  // Prefer IPv4 answers, which every network reaches; map them for a dual-stack socket.
  const addrinfo* pick = found;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  if (pick->ai_family == AF_INET) {
    const auto* four = reinterpret_cast<const sockaddr_in*>(pick->ai_addr);
    return fromV4(four->sin_addr, ntohs(four->sin_port), family);
  }
  SocketAddress out;
  // Copied whole, which keeps the scope id that a zone such as "%eth0" resolved to.
  std::memcpy(&out.storage, pick->ai_addr, pick->ai_addrlen);
  out.length = pick->ai_addrlen;
  return out;
}

}  // namespace

void AddressText::assign(std::string_view text) {
  size_ = 0;
  append(text);
}

void AddressText::append(std::string_view text) {
  // Text beyond kCapacity is cut without notice. The subtraction cannot wrap while size_ is at
  // most kCapacity, which this step preserves.
  const auto n = std::min(text.size(), kCapacity - size_);
  std::copy_n(text.data(), n, text_.data() + size_);
  size_ += n;
}

AddressText addressText(const SocketAddress& address) {
  AddressText out;
  char host[INET6_ADDRSTRLEN] = {};
  std::uint16_t port = 0;
  if (address.storage.ss_family == AF_INET) {
    const auto* four = reinterpret_cast<const sockaddr_in*>(&address.storage);
    inet_ntop(AF_INET, &four->sin_addr, host, sizeof host);
    port = ntohs(four->sin_port);
    out.assign(host);
  } else if (address.storage.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    port = ntohs(six->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
      inet_ntop(AF_INET, &six->sin6_addr.s6_addr[12], host, sizeof host);
      out.assign(host);
    } else {
      inet_ntop(AF_INET6, &six->sin6_addr, host, sizeof host);
      out.assign("[");
      out.append(host);
      char zone[IF_NAMESIZE] = {};
      if (six->sin6_scope_id != 0 && if_indextoname(six->sin6_scope_id, zone)) {
        out.append("%");
        out.append(zone);
      }
      out.append("]");
    }
  }
  char portText[8];
  auto [end, ec] = std::to_chars(portText, portText + sizeof portText, port);
  out.append(":");
  out.append(std::string_view(portText, static_cast<std::size_t>(end - portText)));
  return out;
}

base::Result<SocketAddress> resolveAddress(std::string_view text, int family) {
  auto hp = splitHostPort(text);
  if (!hp) return hp.error();
  // in6_addr has no room for a zone, so such a host goes straight to getaddrinfo, which fills in
  // the scope id.
  if (hp->host.find('%') == std::string::npos) {
    if (auto numeric = parseNumeric(*hp, family)) return *numeric;
  }
  return lookUp(*hp, family);
}

base::Result<SocketAddress> numericAddress(std::string_view text, int family) {
  auto hp = splitHostPort(text);
  if (!hp) return hp.error();
  if (auto numeric = parseNumeric(*hp, family)) return *numeric;
  return base::makeError(fmt::format("address {}: not a numeric ip:port for this socket", text));
}

void requestReceiveBuffer(int fd, int bytes) {
#ifdef SO_RCVBUFFORCE
  // Linux lets a process with CAP_NET_ADMIN go past the system limit this way; without it the call
  // fails and the loop takes over.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
#endif
  // Linux caps a request at its limit; other systems refuse one above it and
  // keep their small default, so the largest size they take is asked for.
  constexpr int kSmallestAsked = 64 << 10;
  // For 1 MiB the sizes tried run down to 64 KiB, then the loop gives up silently, as the next
  // half would be below kSmallestAsked.
  for (int size = bytes;; size /= 2) {
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0 || size / 2 < kSmallestAsked) return;
  }
}

}  // namespace vez::platform
