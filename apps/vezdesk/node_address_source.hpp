// The node's virtual address for this desktop's file service, which listens
// there only (never on every interface) and takes offers only from its
// network.
#pragma once

#include <string>

#include "base/file_store.hpp"
#include "base/result.hpp"
#include "config/paths.hpp"
#include "desk/node_address.hpp"

namespace vez::desk::app {

// Names the address (ADDR/LEN) for a desktop that does not lie beside its node.
inline constexpr const char* kListenVariable = "VEZDESK_LISTEN";

// The program directory: that of the running program file; "" when it cannot
// be found (names then stay relative to the working directory).
std::string programDirectoryOf(const char* argv0);

// VEZDESK_LISTEN when set; else the address file, in the cache directory
// beside the program, of group, or of NAT_GROUP_NAME, or of the last group
// (lastgroup.name). An error says why there is none (the node is not up).
base::Result<VirtualAddress> nodeAddress(base::FileStore& files, const config::ProgramPaths& paths,
                                         const std::string& group);

}  // namespace vez::desk::app
