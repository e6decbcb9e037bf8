// Address helpers on texts, as the route list, forwarding and LAN probing use
// them. A text that does not parse never matches.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vez::net {

// True when any of the address texts parses and lies in the network.
bool IPNetContains(const std::string& cidr, const std::vector<std::string>& addresses);
// True when cidr parses and contains address.
bool IsBelong(const std::string& address, const std::string& cidr);
// "base/prefix-as-given"; empty (and one log line) when cidr does not parse.
std::string GetIPNet(const std::string& cidr);
// (base address, dotted mask); empty texts (and one log line) on a parse failure.
std::pair<std::string, std::string> GetMask(const std::string& cidr);
// Canonical text of an address, "<nil>" when it does not parse.
std::string canonicalIP(const std::string& text);

}  // namespace vez::net
