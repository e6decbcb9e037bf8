/*
 * Finds the node's address by trying its sources in a fixed order; the first one that is set
 * decides.
 */
#include "apps/vezdesk/node_address_source.hpp"

#include "platform/posix/program_location.hpp"

namespace vez::desk::app {

std::string programDirectoryOf(const char* argv0) {
  auto exe = platform::findExecutable(argv0 ? argv0 : "");
  if (!exe) return {};
  return config::programDirOf(*exe).valueOr("");
}

base::Result<VirtualAddress> nodeAddress(base::FileStore& files, const config::ProgramPaths& paths,
                                         const std::string& group) {
  if (auto given = platform::environmentValue(kListenVariable); !given.empty()) {
    // A value that does not parse is an error; the address file is not tried in its place.
    auto address = parseVirtualAddress(given);
    if (!address) return base::makeError(std::string(kListenVariable) + ": " + address.message());
    return address;
  }
  std::string name = group.empty() ? platform::environmentValue("NAT_GROUP_NAME") : group;
  if (name.empty()) {
    auto last = files.read(paths.UnderConfigPath(config::kLastGroupFile));
    if (!last) return base::makeError("the node is not up (no group known): " + last.message());
    name = base::toString(*last);
    // A line end would otherwise become part of the name: "lan\n" must read as "lan".
    std::erase_if(name, [](char c) { return c == '\n' || c == '\r'; });
  }
  return readVirtualAddress(files, paths, name);
}

}  // namespace vez::desk::app
