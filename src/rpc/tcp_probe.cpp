/*
 * Splits and resolves the address, then tries the resolved entries in turn until one accepts a
 * connection. A failure at any step, from parsing to the handshake, comes back as plain false
 * without a reason.
 */
#include "rpc/tcp_probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix/unique_fd.hpp"
#include "rpc/resolve.hpp"

namespace vez::rpc {

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool connectOne(const addrinfo& ai, std::chrono::milliseconds timeout) {
  platform::UniqueFd fd(
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) return true;
  // A non-blocking connect normally reports EINPROGRESS; other errors are final.
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  // 0 means the timeout ran out, a negative value that poll itself failed.
  if (n <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected, or for
  // example ECONNREFUSED.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace

bool isTcpReachable(const std::string& address, std::chrono::milliseconds timeout) {
  auto hp = splitHostPort(address);
  if (!hp) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &raw) != 0) return false;
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (connectOne(*ai, timeout)) return true;
  }
  return false;
}

}  // namespace vez::rpc
