/*
 * Checks how route text becomes system commands and a lookup table. initRouterList finds the items
 * in free text, runs one command for each valid item through the runner and stores the route,
 * while getNextHop later searches the stored networks for an address. The fixture keeps the list,
 * the recorded commands and the printed lines, so each test can compare all three.
 */
#include "config/route_list.hpp"

#include <gtest/gtest.h>

#include "vez_test/recording_runner.hpp"

namespace vez::config {
namespace {

class RouteListTest : public ::testing::Test {
 protected:
  // Works on the fixture's single list, so a second call within one test would add to the routes
  // already there.
  base::Status install(const std::string& text, ifcfg::HostOs os = ifcfg::HostOs::kLinux) {
    return list.initRouterList(text, runner, os,
                               [this](const std::string& line) { printed.push_back(line); });
  }
  RouterList list;
  testing::RecordingRunner runner;
  std::vector<std::string> printed;
};

TEST_F(RouteListTest, InstallsEveryItemInTextOrder) {
  // Items are found anywhere in the text, so stray words, semicolons and tabs between the parts do
  // no harm.
  ASSERT_TRUE(install("x 10.1.0.0/16 gw 10.8.0.1;; and then 10.2.3.4/16\tgw  10.8.0.2 trailing"));
  ASSERT_EQ(runner.commands.size(), 2u);
  EXPECT_EQ(runner.commands[0],
            (base::CommandLine{"ip", "route", "replace", "10.1.0.0/16", "via", "10.8.0.1"}));
  EXPECT_EQ(runner.commands[1],
            (base::CommandLine{"ip", "route", "replace", "10.2.0.0/16", "via", "10.8.0.2"}));
  EXPECT_EQ(list.size(), 2u);
  ASSERT_NE(list.find("10.2.3.4/16"), nullptr);
  EXPECT_EQ(list.find("10.2.3.4/16")->Gateway, "10.8.0.2");
  ASSERT_EQ(printed.size(), 2u);
  // The whole line is compared, double blanks included, so any change to its spacing fails here.
  EXPECT_EQ(printed[0], "[10.1.0.0/16 gw 10.8.0.1 10.1.0.0 10  .0 0  16 10.8.0.1 10  .1 1 ]");
}

TEST_F(RouteListTest, MacosCommandCarriesDottedMask) {
  ASSERT_TRUE(install("192.168.50.9/24 gw 10.8.0.2", ifcfg::HostOs::kMacos));
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(runner.commands[0], (base::CommandLine{"route", "-n", "add", "-net", "192.168.50.0", "-netmask",
                                                   "255.255.255.0", "10.8.0.2"}));
}

// The items fail on a prefix above 32, an octet with a leading zero, and a prefix too large for a
// 32-bit number. Each one prints a line, and the call as a whole still succeeds.
TEST_F(RouteListTest, BadItemsAreSkippedNotInstalled) {
  ASSERT_TRUE(install("10.1.0.0/33 gw 10.8.0.1 010.1.0.0/8 gw 10.8.0.1 10.3.0.0/99999999999 gw 10.8.0.1"));
  EXPECT_TRUE(runner.commands.empty());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(printed.size(), 3u);
}

// The network text is the key, so a repeated network overwrites its gateway and the list does not
// grow.
TEST_F(RouteListTest, LaterItemReplacesSameNetwork) {
  ASSERT_TRUE(install("10.1.0.0/16 gw 10.8.0.1 10.1.0.0/16 gw 10.8.0.9"));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list.getNextHop("10.1.2.3"), "10.8.0.9");
}

// A route enters the list after its command has succeeded, so the failed one is not stored. The
// second item is not attempted, which leaves one command on record.
TEST_F(RouteListTest, FailingCommandStopsAndIsReturned) {
  runner.failing.insert("ip");
  auto status = install("10.1.0.0/16 gw 10.8.0.1 10.2.0.0/16 gw 10.8.0.2");
  EXPECT_FALSE(status);
  EXPECT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(list.size(), 0u);
}

TEST_F(RouteListTest, NextHopByContainment) {
  ASSERT_TRUE(install("10.1.0.0/16 gw 10.8.0.1, 192.168.50.0/24 gw 10.8.0.2"));
  struct Case {
    const char* address;
    const char* gateway;
  } cases[] = {
      {"10.1.255.255", "10.8.0.1"},
      {"10.1.0.0", "10.8.0.1"},
      {"192.168.50.77", "10.8.0.2"},
      {"10.2.0.1", ""},
      {"not an ip", ""},
      {"10.1.0.300", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(list.getNextHop(c.address), c.gateway) << c.address;
}

// No items is a success, not an error, so callers need not check for empty text first.
TEST_F(RouteListTest, EmptyTextInstallsNothing) {
  ASSERT_TRUE(install(""));
  EXPECT_TRUE(runner.commands.empty());
  EXPECT_TRUE(printed.empty());
}

}  // namespace
}  // namespace vez::config
