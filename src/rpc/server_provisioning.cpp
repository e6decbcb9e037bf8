/*
 * Passes the requests of configuration preparation straight on: parameter reads to the held
 * IniFile, the probe and the download to free functions of this namespace.
 */
#include "rpc/server_provisioning.hpp"

#include "rpc/config_client.hpp"
#include "rpc/tcp_probe.hpp"

namespace vez::rpc {

std::optional<config::IniInfo> ServerProvisioning::ReadIni(const std::string& fileName) {
  return iniFile_.ReadIni(fileName);
}

// Leaves the timeout at its default, 2000 ms per resolved address.
bool ServerProvisioning::IsNetworkReachable(const std::string& address) { return isTcpReachable(address); }

base::Result<base::Bytes> ServerProvisioning::GetConfigFromServer(const std::string& address,
                                                                  const std::string& path,
                                                                  const std::string& programId,
                                                                  std::uint64_t identity) {
  // The rpc:: qualifier is needed: the bare name would find this member and recurse.
  return rpc::GetConfigFromServer(address, path, programId, identity);
}

}  // namespace vez::rpc
