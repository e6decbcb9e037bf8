#include "config/daemon_launch.hpp"

#include <gtest/gtest.h>

#include <map>

#include "config/flag_set.hpp"
#include "config/prepare.hpp"

namespace vez::config {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup lookupIn(const Env& env) {
  return [env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

// What a daemon makes of its command line and environment: the group that
// names its lock and log files (the scanner's "-gn") and the group that
// preparation sees. (With no "-gn" for the scanner, as with "--gn X", the log
// is now named by the group the node uses, as when NAT_GROUP_NAME is set.)
struct Seen {
  std::string raw, prepared;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "raw \"" << s.raw << "\", prepared \"" << s.prepared << "\"";
}

Seen seenBy(const std::vector<std::string>& daemonArgs, const Env& env) {
  std::vector<std::string> whole{"/opt/v/veznet", "daemon"};
  whole.insert(whole.end(), daemonArgs.begin(), daemonArgs.end());
  Seen seen;
  seen.raw = daemonRawGroup(whole, lookupIn(env));
  FlagSet flags;
  registerNodeOptions(flags);
  if (flags.parse(daemonArgs).outcome == FlagSet::Outcome::kParsed) seen.prepared = flags.text("gn");
  if (auto it = env.find("NAT_GROUP_NAME"); it != env.end() && !it->second.empty())
    seen.prepared = it->second;
  return seen;
}

TEST(DaemonLaunch, TheDaemonSeesTheSameGroupsWithoutThemOnItsCommandLine) {
  struct Case {
    std::vector<std::string> args;
    Env env;
  } cases[] = {
      {{"-gn", "Secret1x", "-vip", "10.8.0.7/24", "-infoapi"}, {}},
      {{"-gn=Secret1x", "-log=false"}, {}},
      {{"--gn", "Secret1x", "-tcpports", "22"}, {}},
      {{"-d", "-gn", "Secret1x"}, {{"NAT_GROUP_NAME", "FromEnv9"}}},  // the variable wins
      {{"-vip", "-gn", "-gn", "Secret1x"}, {}},                       // "-gn" as the value of -vip
      {{"-gn", "-Secret1x"}, {}},                                     // a group that begins with "-"
      {{"-gn", "a b", "-gn", "Secret1x"}, {}},        // the parser's last, the scanner's first
      {{"-al", "1", "rest", "-gn", "Secret1x"}, {}},  // after the options: the scanner's only
      {{"-gn", " Secret1x "}, {}},
      {{""}, {}},  // "start" with no further word
      {{"-infoapi"}, {{"NAT_GROUP_NAME", "FromEnv9"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> whole{"/opt/v/veznet", "start"};
    whole.insert(whole.end(), c.args.begin(), c.args.end());
    DaemonLaunch launch = groupOffCommandLine(c.args, GetOsParameter(whole, "-gn"), lookupIn(c.env));
    Env childEnv = c.env;
    for (const auto& [name, value] : launch.env) childEnv[name] = value;
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(seenBy(launch.args, childEnv), seenBy(c.args, c.env)) << label;
    for (const auto& word : launch.args) {
      EXPECT_EQ(word.find("Secret1x"), std::string::npos) << label << " keeps " << word;
    }
  }
}

TEST(DaemonLaunch, OtherWordsStayInTheirOrder) {
  DaemonLaunch launch =
      groupOffCommandLine({"-vip", "10.8.0.7/24", "-gn", "Secret1x", "-tcpports=22", "-d", "-log", "false"},
                          "Secret1x", lookupIn({}));
  EXPECT_EQ(launch.args,
            (std::vector<std::string>{"-vip", "10.8.0.7/24", "-tcpports=22", "-d", "-log", "false"}));
}

TEST(DaemonLaunch, AGroupOnTheDaemonsOwnCommandLineStillCounts) {
  EXPECT_EQ(daemonRawGroup({"veznet", "daemon", "-gn", "mine"}, lookupIn({{kGroupOptionVariable, "other"}})),
            "mine");
  EXPECT_EQ(daemonRawGroup({"veznet", "daemon"}, lookupIn({{kGroupOptionVariable, "handed"}})), "handed");
  EXPECT_EQ(daemonRawGroup({"veznet", "daemon"}, lookupIn({})), "");
}

}  // namespace
}  // namespace vez::config
