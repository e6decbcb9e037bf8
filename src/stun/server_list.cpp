/*
 * Merges the three sources of STUN servers into one ordered list. Each item gets its port first
 * and is compared with the list afterwards, so the first mention keeps its place.
 */
#include "stun/server_list.hpp"

#include <algorithm>

namespace vez::stun {

namespace {

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void addUnique(std::vector<std::string>& out, std::string_view item) {
  if (item.empty()) return;
  // With the port added, "host" and "host:3478" are one entry. The comparison is by exact text.
  std::string server = withDefaultPort(item);
  if (std::find(out.begin(), out.end(), server) == out.end()) out.push_back(std::move(server));
}

}  // namespace

std::string withDefaultPort(std::string_view server) {
  // Texts are built by appending: g++ 12 -O3 warns falsely (-Wrestrict) on
  // "literal" + std::string.
  std::string port = ":";
  port += std::to_string(kDefaultStunPort);
  // "[::1]" gets the port, while "[::1]:3479" is returned as it stands.
  if (server.starts_with('[')) {
    return server.ends_with(']') ? std::string(server) + port : std::string(server);
  }
  const auto colons = std::count(server.begin(), server.end(), ':');
  if (colons == 0) return std::string(server) + port;
  // "::1" becomes "[::1]:3478"; without brackets the port would read as part of the address.
  if (colons > 1) return std::string("[").append(server).append("]").append(port);  // a bare IPv6 address
  return std::string(server);
}

std::vector<std::string> splitServerList(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    // Trailing separators leave an empty item, which is skipped.
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::vector<std::string> stunServers(std::string_view option, std::string_view environment,
                                     const std::vector<std::string>& configured) {
  std::vector<std::string> out;
  // The option is taken as one server and is not split at commas.
  addUnique(out, option);
  for (const auto& item : splitServerList(environment)) addUnique(out, item);
  for (const auto& item : configured) addUnique(out, item);
  return out;
}

}  // namespace vez::stun
