/*
 * Answers provisioning requests from build constants whatever file name is passed, tests
 * reachability with a TCP probe limited to two seconds, and turns every configuration fetch into
 * an error result.
 */
#include "apps/veznet/builtin_provisioning.hpp"

#include "build_settings.hpp"
#include "platform/posix/tcp_probe.hpp"

namespace vez::veznet {

namespace {
constexpr std::chrono::seconds kReachTimeout{2};
}

// The optional is always filled, so callers never take their no-file path here.
std::optional<config::IniInfo> BuiltinProvisioning::ReadIni(const std::string&) {
  return config::IniInfo{build::kDefaultConfigServer, build::kDefaultConfigPort, build::kDefaultConfigPath};
}

bool BuiltinProvisioning::IsNetworkReachable(const std::string& address) {
  return platform::tcpReachable(address, kReachTimeout);
}

base::Result<base::Bytes> BuiltinProvisioning::GetConfigFromServer(const std::string&, const std::string&,
                                                                   const std::string&, std::uint64_t) {
  return base::makeError("configuration client not available in this build");
}

}  // namespace vez::veznet
