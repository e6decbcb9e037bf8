/*
 * Builds the configuration a node runs with, either from a server's document or from a local file.
 * On the server path, options are parsed first, environment variables override them, and the
 * result is laid over the fetched document together with the node's identity. The group name then
 * gives the network key, routes are installed, and the suffix is appended last. The local path
 * skips the environment, the server and the routes. Failures come back as a stop request or as a
 * result without a configuration.
 */
#include "config/prepare.hpp"

#include <algorithm>
#include <charconv>
#include <climits>

#include "base/logger.hpp"
#include "config/flag_set.hpp"
#include "config/group.hpp"
#include "config/startup_hints.hpp"

namespace vez::config {

namespace {

// Option values gathered in one place so that the environment can override them before they reach
// the configuration. PrepareConfigFromServer fills it by position, so the order of the members
// matters.
struct NodeOptions {
  std::string gn, tcpports, udpports, vip, rl;
  std::int64_t al = 0;
  bool d = false;
  NodeSwitches switches;
};

void registerNodeOptions(FlagSet& flags) {
  flags.addText("gn", "", "-gn xxxx");
  flags.addText("tcpports", "", "-tcports \"80,801-805\"");
  flags.addText("udpports", "", "-udpports \"80,801-805\"");
  flags.addText("vip", "", "-vip 192.168.98.100/24");
  flags.addText("rl", "", "-rl routeritemlist");
  flags.addText("log", "true", "-log true/false");
  flags.addInt64("al", 0, "-al n");
  flags.addSwitch("d", false, "-d");
  flags.addSwitch("infoapi", false, "-infoapi");
  flags.addSwitch("waitnetready", false, "-waitnetready");
  flags.addText("dev", "tun", "-dev tun/tap");
  flags.addSwitch("nd", false, "-nd=true/false");
  flags.addInt64("scanrate", kDefaultScanRate, "-scanrate n");
  flags.addInt64("scans", kDefaultMaxScans, "-scans n");
}

// Maps a parse result to an exit request; nullopt means preparation goes on.
std::optional<Stop> stopFor(const FlagSet::ParseResult& parsed) {
  if (parsed.outcome == FlagSet::Outcome::kHelp) return Stop{0, {}};
  if (parsed.outcome == FlagSet::Outcome::kError) return Stop{2, parsed.error};
  return std::nullopt;
}

// An empty or unset variable changes nothing.
void applyEnv(const EnvLookup& env, const char* name, std::string& target) {
  if (!env) return;
  std::string value = env(name);
  if (!value.empty()) target = value;
}

// Negative values become 0 and values above top become top, which also makes the narrowing to int
// lossless.
int clampedCount(std::int64_t value, int top) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, top));
}

// A variable that is not a whole number changes nothing.
void applyEnvCount(const EnvLookup& env, const char* name, int top, int& target) {
  std::string text;
  applyEnv(env, name, text);
  std::int64_t value = 0;
  // The whole text must be consumed, so "12x", "+5" and numbers beyond 64 bits leave target alone.
  // With top 1024, "5000" sets 1024 and "-3" sets 0.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
    target = clampedCount(value, top);
}

// Must run after the options are read, because a non-empty variable replaces the option's value.
void applyEnvironment(const EnvLookup& env, NodeOptions& o) {
  applyEnv(env, "NAT_GROUP_NAME", o.gn);
  applyEnv(env, "NAT_TCP_PORTS", o.tcpports);
  applyEnv(env, "NAT_UDP_PORTS", o.udpports);
  applyEnv(env, "NAT_VIRTUAL_IP", o.vip);
  applyEnv(env, "NAT_ROUTER_LIST", o.rl);
  std::string debug, alevel;
  applyEnv(env, "NAT_DEBUG", debug);
  // A text that is not a valid boolean counts as false, so NAT_DEBUG=yes cancels "-d".
  if (!debug.empty()) o.d = parseBoolText(debug).value_or(false);
  applyEnv(env, "NAT_ALEVEL", alevel);
  if (!alevel.empty()) o.al = alevelFromText(alevel);
  applyEnvCount(env, "NAT_SCAN_RATE", kMaxScanRate, o.switches.scanRate);
  applyEnvCount(env, "NAT_SCANS", kMaxScansLimit, o.switches.maxScans);
}

// The write result is ignored because callers have already logged the reason, and the failure
// being recorded matters more.
void recordFailure(PrepareDeps& deps, const std::string& reason) {
  (void)deps.files.write(deps.paths.UnderCurrentPath(kExitReasonFile), base::asBytes(reason),
                         kSharedFileMode);
}

// Steps 2 to 7: the document from the configuration server, decoded.
std::optional<Config> fetchConfig(PrepareDeps& deps, bool waitNetReady, const NodeIdentity& identity) {
  auto ini = deps.provisioning.ReadIni("");
  if (!ini) {
    const std::string reason = "no usable parameter file (ini.dat): cannot find the configuration server";
    base::logItems(reason);
    recordFailure(deps, reason);
    return std::nullopt;
  }
  const std::string address = ini->URL();
  // There is no limit on the tries: with waitNetReady set, this blocks until the server answers.
  // Without it, the fetch is attempted at once.
  while (waitNetReady && !deps.provisioning.IsNetworkReachable(address)) {
    if (deps.sleep) deps.sleep(kNetReadyRetryDelay);
  }
  base::logItems("Initial config from:", address);
  base::logItems("ProgramID=", identity.ProgramID);
  auto document = deps.provisioning.GetConfigFromServer(address, ini->FileName + ".yaml", identity.ProgramID,
                                                        identity.RandomNUM);
  if (!document) {
    base::logf("GetConfigFromServer {} \n", document.message());
    base::logItems(startupHint(StartupFailure::kConfigServer, document.message(), address));
    recordFailure(deps, document.message());
    return std::nullopt;
  }
  auto decoded = decodeConfig(*document);
  // A decoding error discards the whole document here, whereas GetConfig keeps what was decoded.
  if (decoded.error) {
    base::logf("unmarshel err is \n {} \n", *decoded.error);
    recordFailure(deps, *decoded.error);
    return std::nullopt;
  }
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(decoded.config);
}

}  // namespace

// Parses the sign by hand and the digits as an unsigned magnitude, so the most negative value fits
// without signed overflow.
std::int64_t alevelFromText(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  bool negative = false;
  if (begin != end && (*begin == '+' || *begin == '-')) {
    negative = *begin == '-';
    ++begin;
  }
  if (begin == end) return 0;
  std::uint64_t magnitude = 0;
  auto [stop, ec] = std::from_chars(begin, end, magnitude, 10);
  // On overflow from_chars still passes over all the digits, so stop differs from end only when
  // other characters follow. A second sign, as in "--5", is rejected too.
  if (stop != end || ec == std::errc::invalid_argument) return 0;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  // The negative side reaches one further: magnitude 9223372036854775808 is accepted with "-" and
  // cut to INT64_MAX without it.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return negative ? INT64_MIN : INT64_MAX;
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The caller tells three endings apart: stop set, config set, or neither when the fetch failed.
PreparedNode PrepareConfigFromServer(const std::vector<std::string>& args, const NodeIdentity& identity,
                                     PrepareDeps& deps) {
  PreparedNode out;
  FlagSet flags;
  registerNodeOptions(flags);
  if ((out.stop = stopFor(flags.parse(args)))) return out;
  NodeOptions o{flags.text("gn"),
                flags.text("tcpports"),
                flags.text("udpports"),
                flags.text("vip"),
                flags.text("rl"),
                flags.int64("al"),
                flags.on("d"),
                NodeSwitches{flags.on("infoapi"), flags.on("nd"), flags.text("dev"),
                             clampedCount(flags.int64("scanrate"), kMaxScanRate),
                             clampedCount(flags.int64("scans"), kMaxScansLimit)}};
  applyEnvironment(deps.env, o);
  // Copied before the fetch, so switches and program ID are filled in even when no configuration
  // results.
  out.switches = o.switches;
  out.ProgramID = identity.ProgramID;
  out.ProgramType = identity.ProgramType;

  auto config = fetchConfig(deps, flags.on("waitnetready"), identity);
  if (!config) return out;
  Config& c = *config;
  // Replaces the document's address even when no "-vip" was given; the port lists below are
  // replaced only by non-empty values.
  c.TapIP = o.vip;
  c.Groupstr = preparedGroup(o.gn, identity.StaticKey);
  // The key comes from the group before the suffix is added, so nodes differing only in suffix
  // share a key but not the full group name.
  c.SymmetricKey = networkKey(c.Groupstr);
  if (!o.tcpports.empty()) c.TCPInPorts = o.tcpports;
  if (!o.udpports.empty()) c.UDPInPorts = o.udpports;
  c.UseAsymmetricKey = true;
  // Only ever turns debugging on; a document that enables it keeps it enabled without "-d".
  if (o.d) c.Debug = true;
  if (!identity.FixedVirtualIP.empty()) c.TapIP = identity.FixedVirtualIP;
  c.Aclevel = o.al;
  // Runs before the configuration is handed over, so a failed route command leaves out.config
  // empty and the last-group file unwritten.
  if (auto status = out.routerlist.initRouterList(o.rl, deps.runner, deps.hostOs, deps.print); !status) {
    out.stop = Stop{1, {}};
    return out;
  }
  (void)deps.files.write(deps.paths.UnderConfigPath(kLastGroupFile), base::asBytes(c.Groupstr + "\n"),
                         kSharedFileMode);
  // Keeps the name without suffix, which the next line overwrites.
  out.OriginGroupStr = c.Groupstr;
  c.Groupstr = fullGroup(c.Groupstr, identity.WorkGroupSuffix);
  out.config = std::move(config);
  return out;
}

Config GetConfig(const std::string& path, base::FileStore& files) {
  base::Bytes text;
  if (auto data = files.read(path); data) {
    text = std::move(*data);
  } else {
    base::logf("yaml open err is : \n {} \n", data.message());
  }
  auto decoded = decodeConfig(text);
  if (decoded.error) base::logf("unmarshel err is \n {} \n", *decoded.error);
  // The text from the file is replaced by its 32-byte hash; an empty text is hashed as well, with
  // the salt alone.
  decoded.config.SymmetricKey = networkKey(decoded.config.SymmetricKey);
  return std::move(decoded.config);
}

LocalPrepared PrepareConfig(const std::vector<std::string>& args, const NodeIdentity& identity,
                            PrepareDeps& deps) {
  LocalPrepared out;
  FlagSet flags;
  flags.addText("vip", "", "-vip 192.168.98.100/24");
  flags.addText("lip", "", "-lip 192.168.1.3");
  flags.addText("c", "config.yaml", "-c config.yaml");
  if ((out.stop = stopFor(flags.parse(args)))) return out;
  // Reading waits until the options are accepted, so a bad option or a help request never touches
  // the file.
  out.config = GetConfig(deps.paths.UnderCurrentPath(flags.text("c")), deps.files);
  if (!flags.text("vip").empty()) out.config.TapIP = flags.text("vip");
  if (!identity.FixedVirtualIP.empty()) out.config.TapIP = identity.FixedVirtualIP;
  if (!flags.text("lip").empty()) out.config.LocalIP = flags.text("lip");
  out.ProgramID = identity.ProgramID;
  out.ProgramType = identity.ProgramType;
  return out;
}

}  // namespace vez::config
