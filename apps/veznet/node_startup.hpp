// Where the node is brought up once its configuration is prepared: start-up
// (device, address, address file), the self-update loop, the lock file, and
// the running node. Returns when the node stops or cannot run.
#pragma once

#include <memory>

#include "apps/veznet/invocation.hpp"
#include "base/context.hpp"
#include "config/prepare.hpp"
#include "platform/posix/loop_cancel.hpp"

namespace vez::veznet {

// Runs start-up, then the node on this thread's event loop until stop
// cancels it; returns the daemon's exit status. A failed start-up returns 1
// with its reason logged and written to "exitreason.txt", before any lock
// file is written; 1 also when the node's UDP port or its status interface
// cannot be opened. A node stopped by stop returns 0.
int runNode(Invocation& inv, config::PreparedNode& node, platform::LoopCancel& stop);

}  // namespace vez::veznet
