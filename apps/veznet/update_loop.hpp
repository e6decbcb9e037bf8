// The daemon's self-update loop (apps/common): after a checked swap of the
// program file it starts the new file as the daemon with the same options and
// ends this process, so the node is down only for a restart.
#pragma once

#include <memory>
#include <string>

#include "apps/common/update_loop.hpp"
#include "apps/veznet/invocation.hpp"

namespace vez::veznet {

// Null (with a log line) when updates are off. inv must outlive the loop;
// group names the daemon's files.
std::unique_ptr<common::UpdateLoop> startUpdateLoop(Invocation& inv, const std::string& group);

}  // namespace vez::veznet
