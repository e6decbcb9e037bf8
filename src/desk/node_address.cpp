/*
 * Turns the text of a node's address file into an address with its network, and tells whether a
 * given IP lies inside that network.
 */
#include "desk/node_address.hpp"

namespace vez::desk {

bool VirtualAddress::holds(const std::string& ip) const {
  // Text that does not parse as an IP counts as outside the network.
  auto parsed = net::IPAddress::parse(ip);
  return parsed && network.contains(*parsed);
}

base::Result<VirtualAddress> parseVirtualAddress(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto first = text.find_first_not_of(kBlanks);
  text = first == std::string_view::npos ? std::string_view() : text.substr(first);
  // For all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so the view stays
  // empty and is refused for its missing slash.
  text = text.substr(0, text.find_last_not_of(kBlanks) + 1);
  auto bad = [&] {
    return base::makeError("not a virtual address with its prefix (like 10.8.0.7/24): \"" +
                           std::string(text) + "\"");
  };
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return bad();
  auto address = net::IPAddress::parse(text.substr(0, slash));
  auto network = net::IPNet::parse(text);
  // A prefix of 0 is refused because such a network would hold every IPv4 address, and holds()
  // would then shut out no IPv4 caller.
  if (!address || !network || !address->isV4() || address->isUnspecified() || address->isMulticast() ||
      network->prefix == 0) {
    return bad();
  }
  return VirtualAddress{*address, *network};
}

base::Result<VirtualAddress> readVirtualAddress(base::FileStore& files, const config::ProgramPaths& paths,
                                                const std::string& group) {
  const std::string file = paths.UnderConfigPath(config::groupFileName(group, ".ip"));
  auto data = files.read(file);
  if (!data) return base::makeError("the node is not up (no address file): " + data.message());
  auto address = parseVirtualAddress(base::toString(*data));
  if (!address) return base::makeError("the node is not up: " + file + ": " + address.message());
  return address;
}

}  // namespace vez::desk
