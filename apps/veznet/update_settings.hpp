// The self-update settings of veznet (shared with vezdesk, apps/common) and
// the name and version this program has on the update server.
#pragma once

#include <string>

#include "apps/common/update_settings.hpp"

namespace vez::veznet {

using common::UpdateSettings;
using common::updateSettings;

// "<VEZ_PROGRAM_ID>.<os>.<arch>.<application type>".
std::string ownProgramName();

// This build's version (VEZ_VERSION); defined in own_version.cpp alone, so a
// test build can give it another value.
const char* ownVersion();

// The settings' part of the usage text.
std::string updateSettingsHelp();

}  // namespace vez::veznet
