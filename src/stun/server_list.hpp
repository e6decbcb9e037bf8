// Which STUN servers a node asks. No public server is built in: the list is
// the -s value of `nattype`, then the NAT_STUN_SERVERS environment variable,
// then the "stun_server" key of the configuration document, in that order,
// duplicates dropped. An empty list means "no STUN server configured".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vez::stun {

inline constexpr std::uint16_t kDefaultStunPort = 3478;
inline constexpr const char* kStunServersEnv = "NAT_STUN_SERVERS";
inline constexpr std::string_view kNoServerConfigured = "no STUN server configured";

// host, host:port, IPv4, [IPv6] or [IPv6]:port; a bare IPv6 address is
// bracketed. A missing port is the standard STUN port.
std::string withDefaultPort(std::string_view server);

// Items of a list text separated by commas or white space.
std::vector<std::string> splitServerList(std::string_view text);

std::vector<std::string> stunServers(std::string_view option, std::string_view environment,
                                     const std::vector<std::string>& configured);

}  // namespace vez::stun
