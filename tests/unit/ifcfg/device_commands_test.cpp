/*
 * Compares the argument lists built for setting up a network device on Linux and macOS with
 * literal expectations. The commands are only built and compared, not run, so the tests need
 * neither privileges nor a device. Settings pass through deviceAddressCommands, which returns
 * several lines in order or an error, while deviceMacCommand yields a single line.
 */
#include "ifcfg/device_commands.hpp"

#include <gtest/gtest.h>

namespace vez::ifcfg {
namespace {

using Lines = std::vector<base::CommandLine>;

TEST(DeviceCommands, BuildsEachSystemsLines) {
  struct Case {
    HostOs os;
    DeviceSettings settings;
    Lines expected;
  };
  const Case cases[] = {
      {HostOs::kLinux,
       {"utun1", "10.8.0.7/24", 1420},
       {{"ip", "addr", "add", "10.8.0.7/24", "dev", "utun1"},
        {"ip", "link", "set", "dev", "utun1", "mtu", "1420"},
        {"ip", "link", "set", "dev", "utun1", "up"}}},
      {HostOs::kLinux,
       {"tap2", "fd00::7/64", 1200},  // IPv6 needs 1280 at least
       {{"ip", "-6", "addr", "add", "fd00::7/64", "dev", "tap2"},
        {"ip", "link", "set", "dev", "tap2", "mtu", "1280"},
        {"ip", "link", "set", "dev", "tap2", "up"}}},
      {HostOs::kMacos,
       {"utun3", "10.8.0.7/24", 1420},
       {{"ifconfig", "utun3", "inet", "10.8.0.7/24", "10.8.0.7", "up"},
        {"route", "-n", "add", "10.8.0.0/24", "10.8.0.7"},
        {"ifconfig", "utun3", "mtu", "1420"}}},
      {HostOs::kMacos,
       {"utun3", "fd00::7/64", 1400},
       {{"ifconfig", "utun3", "inet6", "fd00::7", "prefixlen", "64", "alias"},
        {"route", "add", "-inet6", "fd00::/64", "fd00::7"},
        {"ifconfig", "utun3", "mtu", "1400"}}},
  };
  for (const auto& c : cases) {
    auto lines = deviceAddressCommands(c.os, c.settings);
    ASSERT_TRUE(lines.ok()) << c.settings.tapIp;
    EXPECT_EQ(*lines, c.expected) << c.settings.tapIp;
  }
}

TEST(DeviceCommands, RefusesAddressesThatDoNotParse) {
  // An allocation answer that is not an address must never reach a command.
  for (const char* bad : {"<nil>/24", "10.8.0.7", "10.8.0.7/40", "10.8.0.7/24; rm -rf /"}) {
    // In turn: no address, no prefix length, a prefix above 32, and extra text behind a valid
    // prefix.
    EXPECT_FALSE(deviceAddressCommands(HostOs::kLinux, {"utun1", bad, 1420}).ok()) << bad;
  }
}

TEST(DeviceCommands, HardwareAddressLines) {
  EXPECT_EQ(deviceMacCommand(HostOs::kLinux, "tap1", "0a:1b:2c:3d:4e:5f"),
            (base::CommandLine{"ip", "link", "set", "dev", "tap1", "address", "0a:1b:2c:3d:4e:5f"}));
  EXPECT_EQ(deviceMacCommand(HostOs::kMacos, "tap1", "0a:1b:2c:3d:4e:5f"),
            (base::CommandLine{"ifconfig", "tap1", "ether", "0a:1b:2c:3d:4e:5f"}));
}

}  // namespace
}  // namespace vez::ifcfg
