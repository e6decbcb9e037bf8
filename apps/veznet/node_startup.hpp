// Where the node is brought up once its configuration is prepared: start-up
// (device, address, address file), the self-update loop, the lock file, and
// the running node. Returns only when the node cannot run.
#pragma once

#include <memory>

#include "apps/veznet/invocation.hpp"
#include "base/context.hpp"
#include "config/prepare.hpp"
#include "platform/posix/loop_cancel.hpp"

namespace vez::veznet {

// The exit status for the daemon. Start-up (InitApp) and the node (StartApp)
// are not part of this build yet: the reason is logged and recorded, no lock
// file is written and nothing is created.
int runNode(Invocation& inv, config::PreparedNode& node, platform::LoopCancel& stop);

}  // namespace vez::veznet
