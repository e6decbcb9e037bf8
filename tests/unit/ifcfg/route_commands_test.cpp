/*
 * Checks the command that adds an IPv4 route, as an argument list for Linux and macOS. Addresses
 * are 32-bit numbers with the first octet on top. Linux takes the network with its prefix length,
 * macOS a dotted netmask.
 */
#include "ifcfg/route_commands.hpp"

#include <gtest/gtest.h>

namespace vez::ifcfg {
namespace {

// Unsigned operands keep shifts such as 192 << 24 free of signed overflow: ip(10, 8, 0, 2) is
// 0x0A080002.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

struct RouteCase {
  // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
  const char* name;
  HostOs os;
  Ipv4Route route;
  base::CommandLine expected;
};

class RouteCommandTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteCommandTest, BuildsArgumentVector) {
  EXPECT_EQ(routeAddCommand(GetParam().os, GetParam().route), GetParam().expected);
}

// Host bits must be cleared: with /20 the third octet keeps its upper four bits, so 255 becomes
// 240. Prefix 0 needs care in a mask calculation, since shifting a 32-bit value by 32 is undefined
// in C++.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteCommandTest,
    ::testing::Values(
        RouteCase{"LinuxHostBitsCleared",
                  HostOs::kLinux,
                  {ip(192, 168, 50, 7), 24, ip(10, 8, 0, 2)},
                  {"ip", "route", "replace", "192.168.50.0/24", "via", "10.8.0.2"}},
        RouteCase{"LinuxHostRoute",
                  HostOs::kLinux,
                  {ip(10, 1, 2, 3), 32, ip(10, 8, 0, 1)},
                  {"ip", "route", "replace", "10.1.2.3/32", "via", "10.8.0.1"}},
        RouteCase{"LinuxDefault",
                  HostOs::kLinux,
                  {ip(1, 2, 3, 4), 0, ip(10, 8, 0, 1)},
                  {"ip", "route", "replace", "0.0.0.0/0", "via", "10.8.0.1"}},
        RouteCase{"MacosSixteen",
                  HostOs::kMacos,
                  {ip(10, 1, 9, 9), 16, ip(10, 8, 0, 1)},
                  {"route", "-n", "add", "-net", "10.1.0.0", "-netmask", "255.255.0.0", "10.8.0.1"}},
        RouteCase{"MacosOddPrefix",
                  HostOs::kMacos,
                  {ip(172, 16, 255, 1), 20, ip(10, 8, 0, 9)},
                  {"route", "-n", "add", "-net", "172.16.240.0", "-netmask", "255.255.240.0", "10.8.0.9"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::ifcfg
