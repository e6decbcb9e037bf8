#include "apps/veznet/stun_servers.hpp"

#include "apps/veznet/parameter_file.hpp"
#include "config/identity.hpp"
#include "inifile/ini_codec.hpp"
#include "platform/posix/system_clock.hpp"
#include "rpc/server_provisioning.hpp"
#include "stun/server_list.hpp"

namespace vez::veznet {

namespace {

// The "stun_server" key of this node's configuration document, fetched as
// start-up fetches it; nothing when the document cannot be had (logged). A
// node without its own parameter file is not provisioned: nothing is asked.
std::vector<std::string> documentServers(Invocation& inv) {
  if (!inv.files.exists(inv.paths.UnderConfigPath(inifile::kIniFileName)) &&
      !inv.files.exists(inv.paths.UnderCurrentPath(inifile::kIniFileName))) {
    return {};
  }
  platform::SystemRandom random;
  auto identity =
      config::loadOrCreateIdentity(inv.files, random, inv.paths.UnderConfigPath(config::kIdentityFile));
  if (!identity) return {};
  auto iniFile = parameterFile(inv);
  rpc::ServerProvisioning provisioning(iniFile);
  const auto ini = provisioning.ReadIni("");
  if (!ini) return {};
  auto document = provisioning.GetConfigFromServer(ini->URL(), ini->FileName + ".yaml", identity->ProgramID,
                                                   identity->RandomNUM);
  if (!document) return {};
  return config::decodeConfig(*document).config.StunServers;
}

}  // namespace

std::vector<std::string> nattypeServers(Invocation& inv, const std::string& option) {
  auto servers = stun::stunServers(option, inv.env(stun::kStunServersEnv), {});
  if (!servers.empty()) return servers;
  return stun::stunServers("", "", documentServers(inv));
}

std::vector<std::string> watcherServers(const Invocation& inv, const config::Config& config) {
  return stun::stunServers("", inv.env(stun::kStunServersEnv), config.StunServers);
}

}  // namespace vez::veznet
