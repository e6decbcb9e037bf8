// Address texts of the UDP endpoint and the socket addresses they stand for:
// "ip:port" with IPv6 in brackets ("[2001:db8::1]:5000", a zone as "%eth0"),
// IPv4-mapped IPv6 peers shown as plain IPv4, as the rest of the node expects.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace vez::platform {

// An address text held inline, so a received datagram costs no allocation.
class AddressText {
 public:
  static constexpr std::size_t kCapacity = 80;  // "[" + 45 + "%" + 16 + "]:65535" fits

  std::string_view view() const { return std::string_view(text_.data(), size_); }
  void assign(std::string_view text);
  void append(std::string_view text);

 private:
  std::array<char, kCapacity> text_{};
  std::size_t size_ = 0;
};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

AddressText addressText(const SocketAddress& address);

// Resolves "host:port" for a socket of `family` (AF_INET6 sockets are
// dual-stack, so IPv4 targets become IPv4-mapped). Numeric addresses are
// parsed in place; a host name goes through the system resolver, which may
// block. A text without a port is an error and nothing is resolved.
base::Result<SocketAddress> resolveAddress(std::string_view text, int family);

// As resolveAddress for numeric texts only: a host name (or an address of
// another family than the socket's) is an error, and nothing is resolved.
// For servers, whose targets come from the network.
base::Result<SocketAddress> numericAddress(std::string_view text, int family);

// Asks for a receive buffer of `bytes`. A process allowed to (root) gets it
// past the system's default cap; otherwise the system's cap applies (a
// system that refuses a size above its cap is asked for half, down to 64 KiB).
// Failures are ignored: a smaller buffer only means more drops under bursts.
void requestReceiveBuffer(int fd, int bytes);

}  // namespace vez::platform
