// Conversions between the generated update-service messages and
// updatetools::ProgramInfo. Internal to rpc.
#pragma once

#include "server.pb.h"
#include "updatetools/program_info.hpp"

namespace vez::rpc {

updatetools::ProgramInfo fromMessage(const ::updatetools::ProgramInfo& message);
::updatetools::ProgramInfo toMessage(const updatetools::ProgramInfo& info);

}  // namespace vez::rpc
