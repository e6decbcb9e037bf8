/*
 * Binds four UDP sockets and answers requests on one loop thread. A wake-up runs drain with the
 * address and port index of the readable socket, and the answer names the indexes of the socket it
 * leaves by. start fills the sockets and the address table before the thread begins, so drain
 * reads them without a lock. stop ends the loop first and then joins the thread.
 */
#include "stun_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "base/logger.hpp"
#include "platform/posix/event_loop.hpp"
#include "platform/posix/system_clock.hpp"
#include "platform/posix/udp_socket.hpp"
#include "stun/server_answer.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::servers {

namespace {

// Requests are small; anything longer is cut and then fails to parse.
constexpr std::size_t kStunReadBytes = 2048;
// Bounds one drain call, so a flooded socket cannot keep the other three waiting.
constexpr int kMaxRequestsPerWakeup = 64;

base::Result<platform::BoundSocket> bindAt(const std::string& ip, int port) {
  return platform::listenUdpSocket(ip, static_cast<std::uint16_t>(port));
}

}  // namespace

// clock is declared before loop because loop is constructed from it. The one buffer serves all
// four sockets, since drain runs on the loop thread only.
struct StunServer::Parts {
  platform::SystemClock clock;
  platform::EventLoop loop{clock};
  stun::ServerAddresses addresses;
  std::array<int, 4> fds{-1, -1, -1, -1};  // index ip * 2 + port
  std::array<std::uint8_t, kStunReadBytes> buffer{};
  std::thread thread;
  bool stopped = false;

  // Entries still at -1 were never bound; this is how a start that fails halfway releases just the
  // sockets it opened.
  ~Parts() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }

  void drain(int ipIndex, int portIndex) {
    const int fd = fds[static_cast<std::size_t>(ipIndex * 2 + portIndex)];
    for (int i = 0; i < kMaxRequestsPerWakeup; ++i) {
      platform::SocketAddress from;
      // recvfrom overwrites the length with the sender's real size, so it is set anew for each
      // datagram.
      from.length = sizeof from.storage;
      const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, from.get(), &from.length);
      if (n < 0) return;  // drained
      const auto source = wire::IPPortAddress(platform::addressText(from).view()).ToIPPort();
      if (!source || !source->ip) continue;
      const stun::Host client{source->ip->isV4() ? stun::kFamilyV4 : stun::kFamilyV6, source->ip->String(),
                              static_cast<std::uint16_t>(source->port)};
      auto answer = stun::answerBindingRequest(base::ByteView(buffer.data(), static_cast<std::size_t>(n)),
                                               client, ipIndex, portIndex, addresses);
      if (!answer) continue;
      // Index 1 for the address and 0 for the port give 1 * 2 + 0 = 2: the alternate address on
      // the primary port.
      const int out = fds[static_cast<std::size_t>(answer->ipIndex * 2 + answer->portIndex)];
      ::sendto(out, answer->bytes.data(), answer->bytes.size(), 0, from.get(), from.length);
    }
  }
};

base::Result<std::unique_ptr<StunServer>> StunServer::start(const StunServerOptions& options) {
  const auto listen = net::IPAddress::parse(options.listen);
  const auto alt = net::IPAddress::parse(options.alt);
  // Compares only when both texts parse; otherwise they go to bindAt as they are.
  if (listen && alt && (listen->isV4() != alt->isV4() || *listen == *alt)) {
    return base::makeError("--listen and --alt must be two different addresses of one family");
  }
  auto parts = std::make_unique<Parts>();
  auto primary = bindAt(options.listen, options.port);
  if (!primary) return primary.error();
  parts->fds[0] = primary->fd;
  // Port 3478 with altPort 0 gives 3479; port 0 with altPort 0 stays 0.
  const int altPort = options.altPort != 0 ? options.altPort : (options.port == 0 ? 0 : options.port + 1);
  auto second = bindAt(options.listen, altPort);
  if (!second) return second.error();
  parts->fds[1] = second->fd;
  parts->addresses.ip = {options.listen, options.alt};
  // The bound ports are recorded, not the requested ones, because a requested 0 has become a real
  // number by now.
  parts->addresses.port = {primary->port, second->port};
  for (int port = 0; port < 2; ++port) {
    // The alternate address must carry the same two port numbers as the primary one; if either is
    // taken there, start fails.
    auto other = bindAt(options.alt, parts->addresses.port[static_cast<std::size_t>(port)]);
    if (!other) return other.error();
    parts->fds[static_cast<std::size_t>(2 + port)] = other->fd;
  }
  // The callbacks keep this raw pointer. It stays valid when parts moves into the StunServer, as
  // only the owning pointer moves.
  Parts* p = parts.get();
  for (int ip = 0; ip < 2; ++ip) {
    for (int port = 0; port < 2; ++port) {
      p->loop.watchReadable(p->fds[static_cast<std::size_t>(ip * 2 + port)],
                            [p, ip, port] { p->drain(ip, port); });
    }
  }
  p->thread = std::thread([p] { p->loop.run(); });
  base::logItems("STUN server answering on", options.listen, "and", options.alt, "ports",
                 p->addresses.port[0], "and", p->addresses.port[1]);
  return std::unique_ptr<StunServer>(new StunServer(std::move(parts)));
}

StunServer::StunServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// The thread must be joined before Parts goes, because destroying a joinable std::thread
// terminates the process.
StunServer::~StunServer() { stop(); }

void StunServer::stop() {
  if (parts_->stopped) return;
  parts_->stopped = true;
  parts_->loop.stop();
  if (parts_->thread.joinable()) parts_->thread.join();
}

int StunServer::port() const { return parts_->addresses.port[0]; }
int StunServer::altPort() const { return parts_->addresses.port[1]; }

}  // namespace vez::servers
