// The real Provisioning of configuration preparation: the parameter file, a TCP
// reachability probe and the OnGetConfig call. Blocking; runs before the node's
// loop exists or on its worker pool.
#pragma once

#include "config/provisioning.hpp"
#include "inifile/ini_file.hpp"

namespace vez::rpc {

class ServerProvisioning final : public config::Provisioning {
 public:
  // iniFile must outlive this object.
  explicit ServerProvisioning(inifile::IniFile& iniFile) : iniFile_(iniFile) {}

  std::optional<config::IniInfo> ReadIni(const std::string& fileName) override;
  bool IsNetworkReachable(const std::string& address) override;
  base::Result<base::Bytes> GetConfigFromServer(const std::string& address, const std::string& path,
                                                const std::string& programId,
                                                std::uint64_t identity) override;

 private:
  inifile::IniFile& iniFile_;
};

}  // namespace vez::rpc
