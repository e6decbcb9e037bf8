// One line that tells the operator what to do about a failed start, logged
// after the failure's own log line. detail is the failure's text as logged
// (gRPC failures read "<CODE>: <message>").
#pragma once

#include <string>
#include <string_view>

namespace vez::config {

enum class StartupFailure {
  kConfigServer,       // the configuration document could not be fetched
  kAddressAllocation,  // the first router server did not give an address
  kDevice,             // the virtual device could not be created or configured
  kPulseRefused,       // a router refused the group's pulse
};

// "hint: ..." ; where names the server asked (address text), if any.
std::string startupHint(StartupFailure failure, std::string_view detail, std::string_view where = {});

}  // namespace vez::config
