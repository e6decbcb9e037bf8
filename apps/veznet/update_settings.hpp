// The self-update settings of veznet: build settings (CMake cache values of
// the same names) that environment variables override at run time, and the
// name and version this program has on the update server.
#pragma once

#include <optional>
#include <string>

#include "config/os_parameter.hpp"

namespace vez::veznet {

struct UpdateSettings {
  std::string server;                  // VEZ_UPDATE_SERVER "host:port"; empty: updates off
  std::string pubkeyFile;              // VEZ_UPDATE_PUBKEY; empty: every update refused
  std::string publishKeyFile;          // VEZ_PUBLISH_KEY; read by publish only
  std::optional<int> intervalSeconds;  // VEZ_UPDATE_INTERVAL; none: the random wait
};

UpdateSettings updateSettings(const config::EnvLookup& env);

// "<VEZ_PROGRAM_ID>.<os>.<arch>.<application type>".
std::string ownProgramName();

// This build's version (VEZ_VERSION); defined in own_version.cpp alone, so a
// test build can give it another value.
const char* ownVersion();

// The settings' part of the usage text.
std::string updateSettingsHelp();

}  // namespace vez::veznet
