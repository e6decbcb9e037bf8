/*
 * Cuts the bare IP out of gRPC's peer text. The scheme before the first colon picks the format; an
 * unknown scheme or a malformed rest gives an empty string.
 */
#include "rpc/caller_address.hpp"

#include <utility>

namespace vez::rpc {

std::string callerAddress(const std::string& peer) {
  auto colon = peer.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = peer.substr(0, colon);
  std::string rest = peer.substr(colon + 1);
  if (scheme == "ipv4") {
    auto port = rest.rfind(':');
    return port == std::string::npos ? "" : rest.substr(0, port);
  }
  if (scheme == "ipv6") {
    // Some gRPC versions escape the brackets.
    for (auto [from, to] : {std::pair{"%5B", "["}, std::pair{"%5D", "]"}}) {
      for (auto at = rest.find(from); at != std::string::npos; at = rest.find(from)) rest.replace(at, 3, to);
    }
    auto close = rest.find(']');
    if (rest.empty() || rest[0] != '[' || close == std::string::npos) return "";
    return rest.substr(1, close - 1);
  }
  return "";
}

}  // namespace vez::rpc
