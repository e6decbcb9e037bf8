/*
 * Runs one NAT test against a STUN server over a UDP socket opened for that run and closed on
 * return. Discover resolves the server, then hands the socket and a NatTest to Runner. The test
 * decides each step by returning an action (send, wait or a finished result); Runner carries it
 * out and feeds back a datagram, a passed deadline or an error, which yields the next action. All
 * of it happens on the calling thread, with the optional stop flag polled between steps.
 */
#include "platform/posix/stun_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/logger.hpp"
#include "net/ip_address.hpp"
#include "platform/posix/interfaces.hpp"
#include "platform/posix/system_clock.hpp"
#include "platform/posix/udp_socket.hpp"
#include "stun/server_list.hpp"

namespace vez::platform {

namespace {

using stun::DiscoverResult;
using stun::NatTest;

// Upper bound on one poll, and so on how long a stop request can go unnoticed while waiting for a
// datagram.
constexpr std::chrono::milliseconds kStopCheckInterval{100};

// Closes the descriptor on every way out of Discover, including the early return when the server
// does not resolve.
struct SocketCloser {
  int fd;
  ~SocketCloser() { ::close(fd); }
};

DiscoverResult failed(std::string error) {
  DiscoverResult r;
  r.error = std::move(error);
  return r;
}

// The socket is bound to the unspecified address, so the mapped IP counts as
// this machine's when any interface carries it.
class LocalAddresses {
 public:
  bool contains(const stun::Host& mapped) {
    const auto ip = net::IPAddress::parse(mapped.ip);
    if (!ip) return false;
    // The interfaces are listed once, at the first question. The emplace comes before the listing,
    // so a failed listing leaves an empty list and later questions answer false without another
    // try.
    if (!addresses_) {
      addresses_.emplace();
      if (auto listed = interfaceAddresses()) {
        for (const auto& a : *listed) {
          if (auto parsed = net::IPAddress::parse(a.address)) addresses_->push_back(*parsed);
        }
      }
    }
    for (const auto& a : *addresses_) {
      if (a == *ip) return true;
    }
    return false;
  }

 private:
  std::optional<std::vector<net::IPAddress>> addresses_;
};

// One run of the test on fd: performs each action until the result.
class Runner {
 public:
  Runner(int fd, int family, NatTest& test, const stun::TestLog& log, const std::atomic<bool>* stop)
      : fd_(fd), family_(family), test_(test), log_(log), stop_(stop) {}

  DiscoverResult run() {
    NatTest::Action action = test_.start(clock_.now());
    while (true) {
      // Checked before the stop flag, so a test that has already ended reports its outcome even if
      // stop was set meanwhile.
      if (auto* done = std::get_if<DiscoverResult>(&action)) return *done;
      if (stop_ && stop_->load()) return failed("stopped");
      if (auto* send = std::get_if<NatTest::Send>(&action)) {
        // The deadline is a point in time, so resolving and sending use up part of the wait that
        // follows.
        deadline_ = send->deadline;
        if (auto error = sendTo(*send)) {
          action = test_.onError(*error);
          continue;
        }
      } else {
        deadline_ = std::get<NatTest::Wait>(action).deadline;
      }
      action = awaitDatagram();
    }
  }

 private:
  std::optional<std::string> sendTo(const NatTest::Send& send) {
    auto target = resolveAddress(send.target, family_);
    if (!target) {
      if (log_.debug && log_.write) log_.write(target.message());
      return target.message();
    }
    const ssize_t sent =
        ::sendto(fd_, send.bytes.data(), send.bytes.size(), 0, target->get(), target->length);
    if (sent < 0) return std::string("udp send: ") + std::strerror(errno);
    if (static_cast<std::size_t>(sent) < send.bytes.size()) return std::string(stun::kErrSendShort);
    return std::nullopt;
  }

  // Reads one datagram or lets the deadline pass, in slices so a stop request is seen.
  NatTest::Action awaitDatagram() {
    while (true) {
      if (stop_ && stop_->load()) return failed("stopped");
      const auto now = clock_.now();
      if (now >= deadline_) return test_.onDeadline(now);
      // Rounded up: with 0.4 ms left, rounding down would poll for 0 ms and spin until the
      // deadline.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min(wait, kStopCheckInterval).count()));
      if (ready < 0 && errno != EINTR) return test_.onError(std::string("poll: ") + std::strerror(errno));
      if (ready <= 0) continue;
      SocketAddress from;
      from.length = sizeof from.storage;
      const ssize_t n = ::recvfrom(fd_, buffer_.data(), buffer_.size(), 0, from.get(), &from.length);
      if (n < 0) {
        // Readiness does not guarantee a datagram, so an empty read goes back to waiting under the
        // same deadline.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return test_.onError(std::string("udp read: ") + std::strerror(errno));
      }
      const AddressText source = addressText(from);
      return test_.onDatagram(base::ByteView(buffer_.data(), static_cast<std::size_t>(n)), source.view(),
                              clock_.now());
    }
  }

  int fd_;
  int family_;
  NatTest& test_;
  const stun::TestLog& log_;
  const std::atomic<bool>* stop_;
  SystemClock clock_;
  base::TimePoint deadline_{};
  std::array<std::uint8_t, stun::kReadBufferBytes> buffer_{};
};

}  // namespace

void writeStunLogLine(std::string_view line) {
  const std::string text = base::Logger::prefix(SystemClock().wallNow()) + std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

StunClient NewClient(std::string server) {
  StunClient client;
  client.serverAddr = std::move(server);
  return client;
}

stun::DiscoverResult StunClient::Discover(const std::atomic<bool>* stop) const {
  if (serverAddr.empty()) return failed(std::string(stun::kNoServerConfigured));
  auto socket = openUdpSocket(0);
  if (!socket) return failed(socket.message());
  SocketCloser closer{socket->fd};
  auto server = resolveAddress(serverAddr, socket->family);
  if (!server) return failed(server.message());
  SystemRandom random;
  LocalAddresses local;
  // The test gets references to random and local, so both are declared before it and outlive it.
  // It is given the resolved numeric text, not the configured name.
  NatTest test(
      std::string(addressText(*server).view()), random,
      [&](const stun::Host& mapped) { return local.contains(mapped); }, log);
  return Runner(socket->fd, socket->family, test, log, stop).run();
}

}  // namespace vez::platform
