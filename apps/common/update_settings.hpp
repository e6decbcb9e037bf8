// The self-update settings both programs read: build settings (CMake cache
// values of the same names) that environment variables override at run time.
#pragma once

#include <optional>
#include <string>

#include "config/os_parameter.hpp"

namespace vez::common {

struct UpdateSettings {
  std::string server;                  // VEZ_UPDATE_SERVER "host:port"; empty: updates off
  std::string pubkeyFile;              // VEZ_UPDATE_PUBKEY; empty: every update refused
  std::string publishKeyFile;          // VEZ_PUBLISH_KEY; read by publish only
  std::optional<int> intervalSeconds;  // VEZ_UPDATE_INTERVAL; none: the random wait
};

UpdateSettings updateSettings(const config::EnvLookup& env);

// "<identifier>.<os>.<arch>", with ".<application type>" when one is given.
std::string programNameFor(const std::string& identifier, const std::string& appType);

// The settings' part of a usage text; words lists the program's update words.
std::string updateSettingsHelp(const std::string& words);

}  // namespace vez::common
