// Command-line options shared by the router and all roles, and their
// conversion into RouterOptions with errors that name the option.
#pragma once

#include <string>

#include "base/result.hpp"
#include "cli_options.hpp"
#include "platform/http/status_server.hpp"
#include "router_server.hpp"

namespace vez::servers {

inline constexpr OptionSpec kListenOption{
    "listen", "HOST:PORT", "0.0.0.0:6802",
    "UDP address of the router; gRPC address allocation on the same port over "
    "TCP; port 0 picks a free port"};
inline constexpr OptionSpec kTestPortOption{
    "test-port", "PORT", nullptr,
    "UDP port for NAT-test pulses on the same host (default: the listen port "
    "+ 1, or a free port when that is 0)"};
inline constexpr OptionSpec kRouterDataOption{
    "data-dir", "DIR", "router-data",
    "directory of the key pair (router.key, router.pub) and the address "
    "leases (leases.db); created when missing"};
inline constexpr OptionSpec kPoolOption{"pool", "CIDR", "10.8.0.0/24",
                                        "virtual-address pool of every group (IPv4, prefix 16 to 30)"};
inline constexpr OptionSpec kAllowGroupsOption{
    "allow-groups", "LIST", nullptr,
    "comma-separated group identifiers to serve; others are refused "
    "(default: serve every group)"};
inline constexpr OptionSpec kPortFileOption{"port-file", "FILE", nullptr,
                                            "write the UDP/gRPC port actually bound, in decimal, to FILE"};
inline constexpr OptionSpec kTestPortFileOption{
    "test-port-file", "FILE", nullptr, "write the NAT-test port actually bound, in decimal, to FILE"};
inline constexpr OptionSpec kMetricsPortOption{
    "metrics-port", "PORT", nullptr,
    "serve the router's metrics (Prometheus text) at "
    "http://127.0.0.1:PORT/metrics; 0 picks a free port (default: none)"};
inline constexpr OptionSpec kMetricsPortFileOption{
    "metrics-port-file", "FILE", nullptr, "write the metrics port actually bound, in decimal, to FILE"};
inline constexpr OptionSpec kIntroductionTickOption{
    "introduction-tick", "SECONDS", "1",
    "spread each 60-s round of re-introductions over ticks of this many "
    "seconds, 1 to 60 (60: every pair of a group in one burst)"};
inline constexpr OptionSpec kMembersPerAddressOption{
    "members-per-address", "N", "16",
    "admit at most N members of one group whose pulses come from one public IP "
    "(nodes behind one NAT share it), 1 to 1024"};
inline constexpr OptionSpec kIntroductionsPerAddressOption{
    "introductions-per-address", "N", "20",
    "send at most N introductions a second to one IP (after a burst of 2N), "
    "1 to 10000; a member of a group of n needs about n/60"};
inline constexpr OptionSpec kDebugOption{"debug", "true|false", "false",
                                         "log every dropped or refused message"};

// The router's options that `vezserver all` takes too.
inline constexpr std::array<OptionSpec, 12> kRouterSharedOptions{
    kListenOption,      kTestPortOption,        kRouterDataOption,        kPoolOption,
    kAllowGroupsOption, kPortFileOption,        kTestPortFileOption,      kDebugOption,
    kMetricsPortOption, kMetricsPortFileOption, kMembersPerAddressOption, kIntroductionsPerAddressOption};

base::Result<RouterOptions> routerOptionsFrom(const ParsedOptions& options);

// Writes the port files asked for, logs where the router listens and prints
// its public key on standard output for the configuration documents.
base::Status announceRouter(const ParsedOptions& options, const RouterServer& server);

// The loopback metrics port when --metrics-port is given (null otherwise),
// already serving; its port is logged and written to --metrics-port-file.
// server must outlive the result.
base::Result<std::unique_ptr<platform::LoopbackHttp>> serveRouterMetrics(const ParsedOptions& options,
                                                                         RouterServer& server);

}  // namespace vez::servers
