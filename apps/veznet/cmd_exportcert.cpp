#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "config/os_parameter.hpp"
#include "keys/cert_store.hpp"

namespace vez::veznet {

// exportcert -o <file>: copies this node's public key for registering on
// another node.
int cmdExportcert(Invocation& inv) {
  std::string target = config::GetOsParameter(inv.args, "-o");
  if (target.empty()) {
    std::printf("no -o filename parmeters.\n");
    return 1;
  }
  keys::CertStore certs(inv.files, inv.paths.programDir(), inv.paths.UnderCurrentPath(config::kCacheDirName));
  auto st = certs.ExportCert(target);
  if (!st) {
    std::printf("export cert error: %s\n", st.message().c_str());
    return 1;
  }
  std::printf("export cert successfully.\n");
  return 0;
}

}  // namespace vez::veznet
