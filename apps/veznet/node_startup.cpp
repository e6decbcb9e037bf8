#include "apps/veznet/node_startup.hpp"

#include "base/logger.hpp"

namespace vez::veznet {

int runNode(Invocation& inv, config::PreparedNode& node, const std::shared_ptr<base::Context>& root) {
  (void)node;
  (void)root;
  // InitApp(node.config, root) goes here, then the self-update loop, the lock
  // file (inv.lockPath(), this process id and "\n", mode 0666) and
  // StartApp(root, exitfunc), which returns only when the node ends.
  const std::string reason = "node start-up is not available in this build";
  base::logItems(reason);
  inv.writeExitReason(reason);
  return 1;
}

}  // namespace vez::veznet
