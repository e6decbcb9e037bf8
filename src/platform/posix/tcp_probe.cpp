/*
 * Splits "host:port", resolves the host and tries its addresses in turn until one accepts a TCP
 * connection. The time limit applies to each address separately and not to the name lookup, so a
 * call can take longer than timeout.
 */
#include "platform/posix/tcp_probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vez::platform {

namespace {
struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

bool connectOne(const addrinfo& ai, std::chrono::milliseconds timeout) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return false;
  bool ok = ::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A socket also turns writable when the connect fails, so SO_ERROR decides: only 0 means
    // connected.
    ok = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}
}  // namespace

bool tcpReachable(const std::string& address, std::chrono::milliseconds timeout) {
  // The last colon starts the port: "[::1]:443" gives the host "[::1]", stripped to "::1", and the
  // port "443".
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &raw) != 0) return false;
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (connectOne(*ai, timeout)) return true;
  }
  return false;
}

}  // namespace vez::platform
