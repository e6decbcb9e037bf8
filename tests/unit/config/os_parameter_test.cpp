/*
 * Covers three small helpers for command-line input. GetOsParameter searches a raw argument list
 * for a tag, CheckLanIPMask and looksLikeIpv4 judge address text, and commandLineGroup picks a
 * group name from option, environment or default.
 */
#include "config/os_parameter.hpp"

#include <gtest/gtest.h>

namespace vez::config {
namespace {

// The first argument that starts with the tag decides. With "=" the value ends at a second "=", so
// "-gn=a=b" gives "a", where FlagSet gives "a=b". Without "=" the next word is the value, but a
// missing word or one like "-d" gives "true". Newlines around a value are stripped, and an absent
// tag gives empty text.
TEST(GetOsParameter, ScansWholeArgumentList) {
  struct Case {
    std::vector<std::string> args;
    const char* tag;
    const char* expected;
  } cases[] = {
      {{"veznet", "status", "-gn", "home"}, "-gn", "home"},
      {{"veznet", "status", "-gn=a=b"}, "-gn", "a"},
      {{"veznet", "status", "-gnx", "v"}, "-gn", "v"},  // prefix match
      {{"veznet", "status", "-gn"}, "-gn", "true"},     // last argument
      {{"veznet", "status", "-gn", "-d"}, "-gn", "true"},
      {{"veznet", "status", "-gn", ""}, "-gn", ""},
      {{"veznet", "status", "-gn", "\nhome\n"}, "-gn", "home"},
      {{"veznet", "status", "-gn=\nx\n"}, "-gn", "x"},
      {{"veznet", "status"}, "-gn", ""},
      {{"veznet", "daemon", "-log=false"}, "-log", "false"},
      {{"veznet", "daemon", "-log", "false"}, "-log", "false"},
      {{"veznet", "daemon", "-log=False"}, "-log", "False"},
      {{"veznet", "-gn", "first", "-gn", "second"}, "-gn", "first"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetOsParameter(c.args, c.tag), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CheckLanIPMask, AcceptsPrivateAddressWithPrefix) {
  for (const char* good :
       {"10.8.0.7/24", "172.16.0.1/12", "172.31.255.255/32", "192.168.100.6/1", "10.0.0.1/9"}) {
    EXPECT_TRUE(CheckLanIPMask(good)) << good;
  }
  for (const char* bad :
       {"11.0.0.1/24", "172.15.0.1/24", "172.32.0.1/24", "192.169.0.1/24", "10.0.0.1", "10.0.0.1/0",
        "10.0.0.1/33", "10.0.0.1/024", "10.0.0.1/24 ", "x10.0.0.1/24", "10.0.0.1/24\nx"}) {
    EXPECT_FALSE(CheckLanIPMask(bad)) << bad;
  }
}

TEST(CheckLanIPMask, OnlyIpv4FormsAreChecked) {
  EXPECT_TRUE(looksLikeIpv4("11.0.0.1/24"));
  EXPECT_TRUE(looksLikeIpv4("1.2:3"));
  EXPECT_FALSE(looksLikeIpv4("fd00::1/64"));
  EXPECT_FALSE(looksLikeIpv4("::ffff:1.2.3.4"));
  EXPECT_FALSE(looksLikeIpv4("abc"));
}

// Here the option beats NAT_GROUP_NAME. PrepareConfigFromServer ranks them the other way round, so
// the two orders must not be merged.
TEST(CommandLineGroup, OptionThenEnvironmentThenDefault) {
  auto env = [](const std::string& value) {
    return [value](const std::string& name) { return name == "NAT_GROUP_NAME" ? value : std::string(); };
  };
  EXPECT_EQ(commandLineGroup("a", env("b")), "a");
  EXPECT_EQ(commandLineGroup("", env("b")), "b");
  EXPECT_EQ(commandLineGroup("", env("")), "default_group");
}

}  // namespace
}  // namespace vez::config
