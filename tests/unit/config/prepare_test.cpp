/*
 * Tests the start-up step that turns arguments, environment, stored identity and a YAML document
 * into a node's configuration. PrepareTest wires a fake provisioning source, in-memory files, a
 * recording command runner and a fake clock into PrepareConfigFromServer, then looks at the result
 * and at the traces left in the fakes. A result can hold a configuration, a stop with an exit
 * status, or neither when fetching or decoding failed. The last test covers PrepareConfig, which
 * reads a local file instead.
 */
#include "config/prepare.hpp"

#include <gtest/gtest.h>

#include <map>

#include "config/group.hpp"
#include "vez_test/memory_files.hpp"
#include "vez_test/recording_runner.hpp"

namespace vez::config {
namespace {

constexpr const char* kDir = "/opt/vez/";
constexpr const char* kCache = "/opt/vez/.veznet-cache/";

// Plays the parameter record, the network and the configuration server. Tests set the plain fields
// before calling prepare and read probed and requests afterwards. Both lists keep growing over
// several calls in one test.
class FakeProvisioning final : public Provisioning {
 public:
  std::optional<IniInfo> ReadIni(const std::string&) override { return ini; }
  bool IsNetworkReachable(const std::string& address) override {
    probed.push_back(address);
    // The address is recorded first, so the count includes the current probe: with
    // unreachableTries at 3, probes one to three fail and the fourth succeeds.
    return probed.size() > unreachableTries;
  }
  base::Result<base::Bytes> GetConfigFromServer(const std::string& address, const std::string& path,
                                                const std::string& programId,
                                                std::uint64_t identity) override {
    // Recorded ahead of the error check, so a failed fetch is still visible to the test.
    requests.push_back(address + " " + path + " " + programId + " " + std::to_string(identity));
    if (!fetchError.empty()) return base::makeError(fetchError);
    return base::toBytes(document);
  }

  // Host, port and document path. The request joins the first two as "cfg.example:6801" and adds
  // ".yaml" to the path.
  std::optional<IniInfo> ini = IniInfo{"cfg.example", 6801, "office/node7"};
  // The address and community differ from what the tests expect in the result, so either one
  // leaking from the document would be noticed.
  std::string document =
      "debug: false\nvirtualip: 10.9.9.9/24\ncommunity: yaml-group\ntcp_in_ports: \"22\"\n";
  std::string fetchError;
  std::size_t unreachableTries = 0;
  std::vector<std::string> probed;
  std::vector<std::string> requests;
};

class PrepareTest : public ::testing::Test {
 protected:
  // Builds fresh deps for each call from the fixture's fields, so a test can change env, identity
  // or the document between calls. The initializers go by position and must follow the order in
  // PrepareDeps. A variable that is not in env reads as empty text, and sleeping just adds to
  // slept, so no test really waits.
  PreparedNode prepare(std::vector<std::string> args) {
    PrepareDeps deps{provisioning,
                     paths,
                     files,
                     runner,
                     ifcfg::HostOs::kLinux,
                     [this](const std::string& name) { return env.count(name) ? env[name] : std::string(); },
                     [this](std::chrono::seconds s) { slept += s; },
                     [](const std::string&) {}};
    return PrepareConfigFromServer(args, identity, deps);
  }

  FakeProvisioning provisioning;
  testing::MemoryFiles files;
  // Must stay below files, because members are built in the order they are declared and this one
  // takes files in its initializer.
  ProgramPaths paths{files, kDir};
  testing::RecordingRunner runner;
  std::map<std::string, std::string> env;
  NodeIdentity identity{"pid-1", 77, 3, "", "", ""};
  std::chrono::seconds slept{0};
};

// A single empty word is not an option, so parsing ends there without an error and the defaults
// apply. The group name is also saved to lastgroup.name with a newline, and the key is derived
// from that same name, not from the document's community.
TEST_F(PrepareTest, DefaultsWithNoGroupAnywhere) {
  auto p = prepare({""});
  ASSERT_FALSE(p.stop);
  ASSERT_TRUE(p.config);
  EXPECT_EQ(p.OriginGroupStr, "default_group");
  EXPECT_EQ(p.config->Groupstr, "default_group");
  EXPECT_EQ(files.text(std::string(kCache) + "lastgroup.name"), "default_group\n");
  EXPECT_EQ(p.config->SymmetricKey, networkKey("default_group"));
  EXPECT_EQ(p.config->TapIP, "");  // the document's virtualip has no effect
  EXPECT_EQ(p.config->TCPInPorts, "22");
  EXPECT_TRUE(p.config->UseAsymmetricKey);
  EXPECT_EQ(p.switches.deviceType, "tun");
  EXPECT_EQ(p.ProgramID, "pid-1");
  EXPECT_EQ(p.ProgramType, 3);
  ASSERT_EQ(provisioning.requests.size(), 1u);
  EXPECT_EQ(provisioning.requests[0], "cfg.example:6801 office/node7.yaml pid-1 77");
}

TEST_F(PrepareTest, OptionsAndEnvironmentInTheirOrder) {
  // Environment values win over options here: group "b" beats "a" and port 80 beats 443, while the
  // UDP port has no variable and keeps 53. The 20-digit level does not fit int64 and is capped at
  // INT64_MAX instead of falling back to -al 1.
  env = {{"NAT_GROUP_NAME", "b"},
         {"NAT_TCP_PORTS", "80"},
         {"NAT_ALEVEL", "99999999999999999999"},
         {"NAT_VIRTUAL_IP", "10.1.1.1/24"}};
  auto p =
      prepare({"-gn", "a", "-tcpports", "443", "-udpports=53", "-al", "1", "-dev", "tap", "-infoapi", "-nd"});
  ASSERT_TRUE(p.config);
  EXPECT_EQ(p.OriginGroupStr, "b");
  EXPECT_EQ(p.config->TCPInPorts, "80");
  EXPECT_EQ(p.config->UDPInPorts, "53");
  EXPECT_EQ(p.config->Aclevel, INT64_MAX);
  EXPECT_EQ(p.config->TapIP, "10.1.1.1/24");
  EXPECT_EQ(p.switches.deviceType, "tap");
  EXPECT_TRUE(p.switches.enableInfoAPI);
  EXPECT_TRUE(p.switches.NatDebug);
}

// Debug set in the document stays on even with NAT_DEBUG=false. With the document at false,
// NAT_DEBUG=false overrides -d, and an empty variable leaves the choice to -d. "yes" is not a
// boolean spelling and does not turn debug on.
TEST_F(PrepareTest, DebugSwitchAndEnvironment) {
  struct Case {
    const char* yamlDebug;
    std::vector<std::string> args;
    const char* natDebug;
    bool expected;
  } cases[] = {
      {"false", {"-d"}, "", true}, {"false", {"-d"}, "false", false}, {"true", {}, "false", true},
      {"false", {}, "T", true},    {"false", {}, "yes", false},       {"false", {"-d=false"}, "", false},
  };
  for (const auto& c : cases) {
    provisioning.document = std::string("debug: ") + c.yamlDebug + "\n";
    env = {{"NAT_DEBUG", c.natDebug}};
    auto p = prepare(c.args);
    ASSERT_TRUE(p.config);
    EXPECT_EQ(p.config->Debug, c.expected) << c.yamlDebug << " NAT_DEBUG=" << c.natDebug;
  }
}

// Identity fields outrank the command line: the static key replaces -gn, and the fixed address
// replaces -vip. The suffix goes into Groupstr alone. The key and lastgroup.name use the trimmed
// name without it.
TEST_F(PrepareTest, IdentityOverrides) {
  identity.StaticKey = "  static key ";
  identity.FixedVirtualIP = "10.8.0.9/24";
  identity.WorkGroupSuffix = "-w1";
  auto p = prepare({"-gn", "home", "-vip", "10.1.1.1/24"});
  ASSERT_TRUE(p.config);
  EXPECT_EQ(p.OriginGroupStr, "static key");
  EXPECT_EQ(p.config->Groupstr, "static key-w1");
  EXPECT_EQ(p.config->SymmetricKey, networkKey("static key"));
  EXPECT_EQ(p.config->TapIP, "10.8.0.9/24");
  EXPECT_EQ(files.text(std::string(kCache) + "lastgroup.name"), "static key\n");
}

// Nodes of one group with different suffixes can share a key yet have different identifiers.
// Appending the suffix before deriving the key would split the group. The blanks around "home" are
// removed before the suffix is added.
TEST_F(PrepareTest, WorkGroupSharesKeyNotIdentifier) {
  identity.WorkGroupSuffix = "-w1";
  auto p = prepare({"-gn", " home "});
  ASSERT_TRUE(p.config);
  EXPECT_EQ(p.OriginGroupStr, "home");
  EXPECT_EQ(p.config->SymmetricKey, networkKey("home"));
  EXPECT_EQ(groupIdentifier(p.config->Groupstr), 0xe76df24d2d1e187eULL);  // CityHash64("home-w1")
}

// A failed fetch or decode sets neither stop nor config, so callers have to test both. The reason
// goes to exitreason.txt, and lastgroup.name must not appear, since no configuration was obtained.
TEST_F(PrepareTest, FailuresYieldNoConfigAndRecordTheReason) {
  struct Case {
    const char* name;
    std::string fetchError;
    std::string document;
    std::string reasonStart;
  } cases[] = {
      {"fetch", "configuration client not available in this build", "", "configuration client not available"},
      {"yaml", "", "debug: [\n", "yaml: "},
  };
  for (const auto& c : cases) {
    provisioning.fetchError = c.fetchError;
    provisioning.document = c.document;
    auto p = prepare({});
    EXPECT_FALSE(p.stop) << c.name;
    EXPECT_FALSE(p.config) << c.name;
    // rfind with position 0 can match at the start alone, so this is a test for a prefix.
    EXPECT_EQ(files.text("/opt/vez/exitreason.txt").rfind(c.reasonStart, 0), 0u)
        << c.name << ": " << files.text("/opt/vez/exitreason.txt");
    EXPECT_FALSE(files.exists(std::string(kCache) + "lastgroup.name")) << c.name;
  }
}

// Without a parameter record there is no server to ask, so no request may be made and the recorded
// reason has to mention ini.dat.
TEST_F(PrepareTest, NoParameterRecordIsReportedNotFollowed) {
  provisioning.ini.reset();
  auto p = prepare({});
  EXPECT_FALSE(p.config);
  EXPECT_TRUE(provisioning.requests.empty());
  EXPECT_NE(files.text("/opt/vez/exitreason.txt").find("ini.dat"), std::string::npos);
}

// Bad options stop with status 2 and a request for help stops with 0. A trailing -gn is an error
// in this parse, although GetOsParameter reads the same words as "true". The request list is
// checked after all three calls, so none of them may reach the server.
TEST_F(PrepareTest, OptionErrorsStopBeforeAnyFetch) {
  auto bad = prepare({"-nosuch"});
  ASSERT_TRUE(bad.stop);
  EXPECT_EQ(bad.stop->status, 2);
  EXPECT_EQ(bad.stop->errorLine, "flag provided but not defined: -nosuch");
  auto help = prepare({"-help"});
  ASSERT_TRUE(help.stop);
  EXPECT_EQ(help.stop->status, 0);
  auto lastGn = prepare({"-gn"});
  ASSERT_TRUE(lastGn.stop);
  EXPECT_EQ(lastGn.stop->status, 2);
  EXPECT_TRUE(provisioning.requests.empty());
}

// Environment beats options, and the values are then limited: a rate of -5 becomes 0 and 99999
// scans become kMaxScansLimit. An empty variable leaves the option in force, so -scans 3 stays 3.
// A rate that is no number, such as "fast", ends at the default here.
TEST_F(PrepareTest, ScanBudgetFromOptionsThenEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int rate;
    int scans;
  };
  const Case cases[] = {
      {{}, {}, kDefaultScanRate, kDefaultMaxScans},
      {{"-scanrate", "200", "-scans=2"}, {}, 200, 2},
      {{"-scanrate", "200"}, {{"NAT_SCAN_RATE", "0"}, {"NAT_SCANS", "9"}}, 0, 9},
      {{"-scanrate=-5", "-scans", "99999"}, {}, 0, kMaxScansLimit},
      {{"-scans", "3"}, {{"NAT_SCAN_RATE", "fast"}, {"NAT_SCANS", ""}}, kDefaultScanRate, 3},
  };
  for (const auto& c : cases) {
    env = c.env;
    auto p = prepare(c.args);
    EXPECT_EQ(p.switches.scanRate, c.rate) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.switches.maxScans, c.scans) << ::testing::PrintToString(c.args);
  }
}

// One second of sleep follows each failed probe: three failures make three seconds, and the fourth
// probe succeeds without a further wait.
TEST_F(PrepareTest, WaitsForNetworkWhenAsked) {
  provisioning.unreachableTries = 3;
  auto p = prepare({"-waitnetready"});
  ASSERT_TRUE(p.config);
  EXPECT_EQ(provisioning.probed.size(), 4u);
  EXPECT_EQ(slept, std::chrono::seconds(3));
  auto q = prepare({});
  EXPECT_EQ(provisioning.probed.size(), 4u);  // no probe without the switch
}

TEST_F(PrepareTest, RouteListInstalledAndFailureStops) {
  env = {{"NAT_ROUTER_LIST", "10.1.0.0/16 gw 10.8.0.1"}};
  auto p = prepare({"-rl", "10.2.0.0/16 gw 10.8.0.2"});
  ASSERT_TRUE(p.config);
  EXPECT_EQ(p.routerlist.getNextHop("10.1.0.5"), "10.8.0.1");
  EXPECT_EQ(p.routerlist.getNextHop("10.2.0.5"), "");
  // Makes commands whose program is "ip" fail. A route that cannot be installed ends the start
  // with status 1, unlike a failed fetch, which sets no stop.
  runner.failing.insert("ip");
  auto q = prepare({"-rl", "10.2.0.0/16 gw 10.8.0.2"});
  ASSERT_TRUE(q.stop);
  EXPECT_EQ(q.stop->status, 1);
}

// Decimal text with an optional sign. Values out of range are capped at the nearer int64 limit,
// and other text gives 0. "0x10" is 0 here, though the -al option reads the same text as 16.
TEST(Alevel, EnvironmentText) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {{"3", 3},
               {"-3", -3},
               {"+4", 4},
               {"x", 0},
               {"0x10", 0},
               {"1_0", 0},
               {"", 0},
               {"99999999999999999999", INT64_MAX},
               {"-99999999999999999999", INT64_MIN}};
  for (const auto& c : cases) EXPECT_EQ(alevelFromText(c.text), c.value) << c.text;
}

// A relative -c name is looked up in the program directory. The symmetric_key text is hashed by
// networkKey, not used as the key itself, and the document's virtualip counts here, whereas
// PrepareConfigFromServer ignores it.
TEST(LocalConfig, KeyFromSymmetricKeyAndOverrides) {
  testing::MemoryFiles files;
  ProgramPaths paths(files, kDir);
  FakeProvisioning provisioning;
  testing::RecordingRunner runner;
  // The last three callbacks are left empty, so PrepareConfig has to get by without them.
  PrepareDeps deps{provisioning, paths, files, runner, ifcfg::HostOs::kLinux, {}, {}, {}};
  (void)files.write("/opt/vez/my.yaml",
                    base::asBytes("symmetric_key: abc\nvirtualip: 10.8.0.3/24\nmtu: oops\n"), 0644);
  NodeIdentity identity{"pid", 1, 0, "", "", ""};
  auto local = PrepareConfig({"-c", "my.yaml", "-lip", "192.168.1.3"}, identity, deps);
  ASSERT_FALSE(local.stop);
  EXPECT_EQ(local.config.SymmetricKey, networkKey("abc"));
  EXPECT_EQ(local.config.TapIP, "10.8.0.3/24");  // kept: partial decode goes on
  EXPECT_EQ(local.config.LocalIP, "192.168.1.3");
  auto missing = PrepareConfig({}, identity, deps);
  EXPECT_EQ(missing.config.SymmetricKey, networkKey(""));
  // The local path must not touch the saved group name, which PrepareConfigFromServer writes.
  EXPECT_TRUE(files.files().count("/opt/vez/.veznet-cache/lastgroup.name") == 0);
}

}  // namespace
}  // namespace vez::config
