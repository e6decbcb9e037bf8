// Configuration preparation: options, environment variables, the parameter
// record, the configuration server's document, group names and the network
// key, in that order. Runs on the main sequence before any node task exists;
// blocking is fine here (the optional wait for the network sleeps).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/command_runner.hpp"
#include "base/file_store.hpp"
#include "config/config.hpp"
#include "config/identity.hpp"
#include "config/os_parameter.hpp"
#include "config/paths.hpp"
#include "config/provisioning.hpp"
#include "config/route_list.hpp"
#include "ifcfg/route_commands.hpp"

namespace vez::config {

// The option parser or a route command decided that the process must end:
// status 2 (bad option, errorLine for standard error), 0 (help) or 1 (route
// command failed, already logged).
struct Stop {
  int status = 0;
  std::string errorLine;
};

inline constexpr int kDefaultScanRate = 1000;
inline constexpr int kDefaultMaxScans = 4;
// Larger values are cut to these: beyond them the budget means nothing.
inline constexpr int kMaxScanRate = 1'000'000;
inline constexpr int kMaxScansLimit = 1024;

struct NodeSwitches {
  bool enableInfoAPI = false;
  bool NatDebug = false;
  std::string deviceType = "tun";  // exactly "tun": point-to-point device; else Ethernet
  // Port scan budget: probe datagrams per second for all scans together, and
  // scans at once; 0 turns port scanning off.
  int scanRate = kDefaultScanRate;
  int maxScans = kDefaultMaxScans;
};

struct PreparedNode {
  std::optional<Stop> stop;
  std::optional<Config> config;  // none: the failure is logged and in "exitreason.txt"
  std::string OriginGroupStr;
  NodeSwitches switches;
  std::string ProgramID;
  std::int32_t ProgramType = 0;
  RouterList routerlist;
};

// Collaborators, borrowed for the call.
struct PrepareDeps {
  Provisioning& provisioning;
  ProgramPaths& paths;
  base::FileStore& files;
  base::CommandRunner& runner;
  ifcfg::HostOs hostOs = ifcfg::HostOs::kLinux;
  EnvLookup env;
  std::function<void(std::chrono::seconds)> sleep;  // between reachability tries
  std::function<void(const std::string&)> print;    // standard output (route list echo)
};

inline constexpr std::chrono::seconds kNetReadyRetryDelay{1};

PreparedNode PrepareConfigFromServer(const std::vector<std::string>& args, const NodeIdentity& identity,
                                     PrepareDeps& deps);

// Reads a local YAML configuration; a missing or bad file is logged and
// yields what could be read. The network key comes from "symmetric_key".
Config GetConfig(const std::string& path, base::FileStore& files);

struct LocalPrepared {
  std::optional<Stop> stop;
  Config config;
  std::string ProgramID;
  std::int32_t ProgramType = 0;
};

// Local variant: options "vip", "lip" and "c" (file under the program
// directory, default "config.yaml"). The fixed virtual IP of the identity
// wins over "-vip", as it does on the server path.
LocalPrepared PrepareConfig(const std::vector<std::string>& args, const NodeIdentity& identity,
                            PrepareDeps& deps);

// NAT_ALEVEL: signed decimal; not a number gives 0, beyond range the limit.
std::int64_t alevelFromText(const std::string& text);

}  // namespace vez::config
