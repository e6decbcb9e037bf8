// Provisioning used until the configuration-server client is wired in: the
// built-in parameter record, a real reachability probe, and a fetch that
// fails plainly, so preparation reports the failure as it must.
#pragma once

#include "config/provisioning.hpp"

namespace vez::veznet {

class BuiltinProvisioning final : public config::Provisioning {
 public:
  std::optional<config::IniInfo> ReadIni(const std::string& fileName) override;
  bool IsNetworkReachable(const std::string& address) override;
  base::Result<base::Bytes> GetConfigFromServer(const std::string& address, const std::string& path,
                                                const std::string& programId, std::uint64_t identity) override;
};

}  // namespace vez::veznet
