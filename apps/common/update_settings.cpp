/*
 * Gathers the update settings from the environment with built-in fallbacks, and composes the
 * program's name on the server and the help text. Names are fixed at compile time, so an amd64
 * build run under emulation on an ARM machine still goes by amd64.
 */
#include "apps/common/update_settings.hpp"

#include <charconv>

#include "build_settings.hpp"
#include "updatetools/program_info.hpp"

namespace vez::common {

namespace {

#if defined(__APPLE__)
constexpr const char* kOsName = "darwin";
#else
constexpr const char* kOsName = "linux";
#endif

#if defined(__aarch64__)
constexpr const char* kArchName = "arm64";
#else
constexpr const char* kArchName = "amd64";
#endif

// An empty variable counts as unset, so it cannot blank out a built-in value.
std::string setting(const config::EnvLookup& env, const char* name, const char* built) {
  std::string value = env(name);
  return value.empty() ? built : value;
}

}  // namespace

UpdateSettings updateSettings(const config::EnvLookup& env) {
  UpdateSettings out;
  out.server = setting(env, "VEZ_UPDATE_SERVER", build::kUpdateServer);
  out.pubkeyFile = setting(env, "VEZ_UPDATE_PUBKEY", build::kUpdatePubkey);
  out.publishKeyFile = setting(env, "VEZ_PUBLISH_KEY", build::kPublishKey);
  const std::string interval = setting(env, "VEZ_UPDATE_INTERVAL", build::kUpdateInterval);
  int seconds = 0;
  auto [end, ec] = std::from_chars(interval.data(), interval.data() + interval.size(), seconds);
  // The whole text must be a positive int: "90" gives 90 seconds, while "90s", "0", "-5" or a
  // number too large for int leave the interval unset, which selects the random wait.
  if (ec == std::errc() && end == interval.data() + interval.size() && seconds > 0)
    out.intervalSeconds = seconds;
  return out;
}

std::string programNameFor(const std::string& identifier, const std::string& appType) {
  return updatetools::programName(identifier, kOsName, kArchName, appType);
}

std::string updateSettingsHelp(const std::string& words) {
  return "\nSelf-update (environment variables; each overrides the build setting of the same name):\n"
         "       VEZ_UPDATE_SERVER=host:port   update server; empty (the default): no update checks, no "
         "contact\n"
         "       VEZ_UPDATE_PUBKEY=file        publisher's public key; without it every update is refused\n"
         "       VEZ_PUBLISH_KEY=file          publisher's private key, read by \"publish\" only\n"
         "       VEZ_UPDATE_INTERVAL=seconds   time between checks; empty: 60 s plus a random 0-599 s\n"
         "       " +
         words + "\n";
}

}  // namespace vez::common
