/*
 * Turns an address text into a gRPC target made of numeric addresses. The text is split into host
 * and port, the system resolver looks up both, and each usable result is formatted and joined into
 * one comma-separated list. Failures at any step come back as an error result, and no state is
 * kept between calls.
 */
#include "rpc/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string_view>

namespace vez::rpc {

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// A default-made Entry has a null scheme, which tells resolveTarget to skip that result; a failed
// inet_ntop gives the same.
struct Entry {
  const char* scheme;  // "ipv4:" or "ipv6:"; nullptr for other families
  std::string text;    // "a.b.c.d:port" or "[addr]:port"
};

Entry targetEntry(const addrinfo& ai) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (ai.ai_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai.ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return {};
    return {"ipv4:", std::string(text) + ":" + std::to_string(ntohs(in->sin_port))};
  }
  if (ai.ai_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai.ai_addr);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return {};
    // Built by appending: g++ 12 -O3 warns falsely (-Wrestrict) on "[" + std::string.
    std::string target = "[";
    target.append(text).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
    return {"ipv6:", std::move(target)};
  }
  return {};
}

}  // namespace

base::Result<HostPort> splitHostPort(const std::string& address) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:80" gives
  // "[::1]" and "80", and the brackets are then stripped to "::1".
  auto colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) {
    return base::makeError("missing port in address " + address);
  }
  HostPort hp{address.substr(0, colon), address.substr(colon + 1)};
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  if (hp.host.empty()) return base::makeError("missing host in address " + address);
  return hp;
}

base::Result<std::string> resolveTarget(const std::string& address) {
  auto hp = splitHostPort(address);
  if (!hp) return hp.error();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once per type, which would put
  // duplicates into the target.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &raw);
  if (rc != 0) return base::makeError("cannot resolve " + hp->host + ": " + gai_strerror(rc));
  // Takes ownership only after the lookup succeeded; from here every return frees the list.
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  // A target has one scheme: the first family found decides, the other is left out.
  const char* scheme = nullptr;
  std::string target;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    Entry entry = targetEntry(*ai);
    if (entry.scheme == nullptr || (scheme != nullptr && std::string_view(scheme) != entry.scheme)) continue;
    if (scheme == nullptr) {
      scheme = entry.scheme;
      target = scheme;
    } else {
      target += ",";
    }
    target += entry.text;
  }
  if (target.empty()) return base::makeError("cannot resolve " + hp->host + ": no IPv4 or IPv6 address");
  return target;
}

}  // namespace vez::rpc
