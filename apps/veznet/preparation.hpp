// Configuration preparation with the real collaborators, shared by "start"
// and "daemon" so both prepare exactly alike.
#pragma once

#include <optional>

#include "apps/veznet/invocation.hpp"
#include "config/prepare.hpp"

namespace vez::veznet {

// When the option parser (or a failed route command) ends the process, the
// returned node carries stop; its error line is already on standard error.
config::PreparedNode prepareNode(Invocation& inv);

}  // namespace vez::veznet
