#include "node_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vez::testing {

namespace {

void putLE(base::Bytes& out, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t getLE(base::ByteView in, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | in[at + i];
  return v;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

base::Bytes encodeEnvelope(const Envelope& e) {
  base::Bytes out = base::toBytes("version");
  putLE(out, 2, 4);
  out.push_back(e.type);
  putLE(out, e.payload.size(), 4);
  out.insert(out.end(), e.payload.begin(), e.payload.end());
  putLE(out, e.group & 0xFFFFFFFF, 4);
  putLE(out, 0, 4);  // no Cipherkey
  putLE(out, static_cast<std::uint32_t>(e.channel), 4);
  putLE(out, e.domain.size(), 4);
  out.insert(out.end(), e.domain.begin(), e.domain.end());
  putLE(out, e.group >> 32, 4);
  return out;
}

std::optional<Envelope> decodeEnvelope(base::ByteView in) {
  std::size_t at = 11;
  if (in.size() < 36 || base::toString(in.subspan(0, 7)) != "version" || getLE(in, 7, 4) != 2)
    return std::nullopt;
  Envelope e;
  e.type = in[at++];
  auto field = [&](base::Bytes& out) {
    if (at + 4 > in.size()) return false;
    const auto n = static_cast<std::size_t>(getLE(in, at, 4));
    at += 4;
    if (at + n > in.size()) return false;
    out.assign(in.begin() + at, in.begin() + at + n);
    at += n;
    return true;
  };
  base::Bytes cipherkey;
  base::Bytes domain;
  if (!field(e.payload) || at + 4 > in.size()) return std::nullopt;
  const std::uint64_t low = getLE(in, at, 4);
  at += 4;
  if (!field(cipherkey) || at + 4 > in.size()) return std::nullopt;
  e.channel = static_cast<std::int32_t>(getLE(in, at, 4));
  at += 4;
  if (!field(domain) || at + 4 > in.size()) return std::nullopt;
  e.group = (getLE(in, at, 4) << 32) | low;
  e.domain = base::toString(domain);
  return e;
}

NodeClient::NodeClient() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

NodeClient::~NodeClient() { ::close(fd_); }

void NodeClient::sendRaw(int toPort, base::ByteView datagram) {
  sockaddr_in to = loopback(toPort);
  ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void NodeClient::send(int toPort, const Envelope& e) {
  const base::Bytes body = encodeEnvelope(e);
  if (body.size() > 1448) throw std::runtime_error("test messages fit one datagram");
  base::Bytes datagram;
  const auto length = static_cast<std::uint16_t>(body.size());
  datagram.push_back(static_cast<std::uint8_t>((length + 4) >> 8));
  datagram.push_back(static_cast<std::uint8_t>(length + 4));
  datagram.push_back(0);
  datagram.push_back(0);
  datagram.push_back(static_cast<std::uint8_t>(length >> 8));
  datagram.push_back(static_cast<std::uint8_t>(length));
  datagram.insert(datagram.end(), body.begin(), body.end());
  sendRaw(toPort, datagram);
}

std::optional<std::pair<Envelope, int>> NodeClient::receive(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
  std::uint8_t buffer[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // Router answers are short: one datagram with a whole-string header.
  if (n < 6 || buffer[2] != 0 || buffer[3] != 0) return std::nullopt;
  auto e = decodeEnvelope(base::ByteView(buffer + 6, static_cast<std::size_t>(n) - 6));
  if (!e) return std::nullopt;
  return std::make_pair(std::move(*e), static_cast<int>(ntohs(from.sin_port)));
}

std::optional<Envelope> NodeClient::receiveType(std::uint8_t type, std::chrono::milliseconds limit,
                                                int* fromPort) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < 100; ++i) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto got = receive(left);
    if (!got) return std::nullopt;
    if (got->first.type == type) {
      if (fromPort) *fromPort = got->second;
      return std::move(got->first);
    }
  }
  return std::nullopt;
}

}  // namespace vez::testing
