// What the node does with an IP that the public-address watcher found: it is
// reported to the configuration server with the node's external IP (as the
// routers see it) when both are known and they differ. The found IP comes
// from a STUN server, outside input: only a unicast IP literal is reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vez::stun {

// (found IP, IP of externalAddr), both canonical, or nothing to report.
// externalAddr: "ip:port", empty until the first router answer.
std::optional<std::pair<std::string, std::string>> publicIPReport(std::string_view found,
                                                                  std::string_view externalAddr);

}  // namespace vez::stun
