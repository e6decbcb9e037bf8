#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "config/os_parameter.hpp"
#include "keys/cert_store.hpp"

namespace vez::veznet {

// registercert -certfile <file>: lets the node accept the peer whose public
// key ("my.cert" exported there) is in the file.
int cmdRegistercert(Invocation& inv) {
  keys::CertStore certs(inv.files, inv.paths.programDir(), inv.paths.UnderCurrentPath(config::kCacheDirName));
  auto st = certs.RegisterCert(config::GetOsParameter(inv.args, "-certfile"));
  if (!st) {
    std::printf("Register cert error: %s\n", st.message().c_str());
    return 1;
  }
  std::printf("Register cert successfully.\n");
  return 0;
}

}  // namespace vez::veznet
