// The start-up sequence through its seams: what it asks the router, which
// device it makes and how it configures it, what it leaves on disk, and how
// each failure ends it.
#include "startup/init_app.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "config/group.hpp"
#include "ifcfg/device_commands.hpp"
#include "vez_test/fake_clock.hpp"
#include "vez_test/fake_startup.hpp"
#include "vez_test/fixed_random.hpp"
#include "vez_test/memory_files.hpp"
#include "vez_test/recording_runner.hpp"
#include "vez_test/rsa_key_pairs.hpp"

namespace vez::startup {
namespace {

// One node's start-up with every seam faked.
struct Rig {
  Rig() {
    // A saved key pair: start-up loads it instead of making a new one.
    const auto& pair = testing::rsaKeyPair(0);
    (void)files.write(paths.UnderConfigPath(keys::kPrivateKeyFile), pair.privatePem, 0600);
    (void)files.write(paths.UnderConfigPath(keys::kPublicKeyFile), pair.publicPem, 0644);
    (void)files.write(paths.UnderConfigPath("home-pulse.dat"), base::asBytes("stale"), 0644);
    config::Config cfg;
    // The two group names lead to different files: the address file is named after "home", the
    // hardware address file after "home@example".
    cfg.Groupstr = "home@example";
    cfg.TapIP = "10.8.0.7";
    cfg.MTU = 1400;
    cfg.Routeservers = {{"KEY-A", "203.0.113.1:6802", 6803}, {"KEY-B", "203.0.113.2:6802", 6803}};
    prepared.config = cfg;
    prepared.OriginGroupStr = "home";
    prepared.ProgramID = "program-1";
    prepared.ProgramType = 3;
    allocator.answer = AddressAnswer{"10.8.0.7", 22};  // the router decides the prefix
  }

  // Tests change the fakes and prepared before calling this, since start-up reads them only now.
  InitResult start() { return InitApp(seams, prepared, ini); }
  std::string exitReason() { return files.text(paths.UnderCurrentPath(config::kExitReasonFile)); }
  std::string addressFile() { return paths.UnderConfigPath(config::groupFileName("home", ".ip")); }
  std::string macFile() {
    return paths.UnderConfigPath(config::groupFileName("home@example", "lastmac.dat"));
  }

  // Members are built in this order, so files and the fakes must stand above paths, seams and ini,
  // which are built from them. The constructor body runs last and can already use them.
  testing::MemoryFiles files;
  config::ProgramPaths paths{files, "/opt/vez"};
  testing::RecordingRunner runner;
  testing::FakeClock clock;
  testing::FixedRandom random{0x0123456789abcdefULL};
  testing::ScriptedAllocator allocator;
  testing::FakeDevices devices;
  Seams seams{files, paths, runner, clock, random, allocator, devices, ifcfg::HostOs::kLinux};
  inifile::IniFile ini{files, "", ""};
  config::PreparedNode prepared;
};

TEST(InitApp, PointToPointNodeGetsItsAddressDeviceAndRoutes) {
  Rig t;
  // Only utun3 counts towards the next number: utunx has none, utun1234567 is passed over, and
  // tap9 belongs to the other kind of device. The new device is therefore utun4.
  t.devices.names = std::vector<std::string>{"lo", "utun3", "utunx", "utun1234567", "tap9"};
  t.devices.addresses = {"192.0.2.10"};
  config::RouterList routes;
  // A runner of its own keeps anything run while the list is parsed out of t.runner, whose
  // commands are compared as a whole below.
  testing::RecordingRunner prepareRunner;
  ASSERT_TRUE(routes
                  .initRouterList("192.168.50.0/24 gw 10.8.0.2", prepareRunner, ifcfg::HostOs::kLinux,
                                  [](const std::string&) {})
                  .ok());
  t.prepared.routerlist = std::move(routes);

  InitResult r = t.start();
  ASSERT_TRUE(r.node) << t.exitReason();
  EXPECT_EQ(r.status, 0);

  // 1. The first router is asked for the configured address.
  ASSERT_EQ(t.allocator.asked.size(), 1u);
  EXPECT_EQ(t.allocator.asked[0].first, "203.0.113.1:6802");
  const AddressRequest& req = t.allocator.asked[0].second;
  EXPECT_EQ(req.IP, "10.8.0.7");
  // The configured address has no prefix, so 24 is asked for; the router's 22 replaces it in the
  // result.
  EXPECT_EQ(req.Mask, 24);
  EXPECT_EQ(req.Group, config::groupIdentifier("home@example"));
  EXPECT_EQ(req.ProgramID, "program-1");
  EXPECT_EQ(req.ProgramType, 3);

  // 2. The answer is the node's address; the device is one past the highest
  //    "utun" number, configured, then the route list is installed.
  const StartedNode& n = *r.node;
  // TapIP carries the prefix, vpnip is the bare address.
  EXPECT_EQ(n.TapIP, "10.8.0.7/22");
  EXPECT_EQ(n.state->vpnip, "10.8.0.7");
  EXPECT_EQ(n.deviceName, "utun4");
  ASSERT_EQ(t.devices.opened.size(), 1u);
  EXPECT_EQ(t.devices.opened[0].second, node::DeviceType::kTun);
  // The order matters: Linux refuses a route through a gateway it cannot reach yet, so the address
  // must be set and the link up before the route is added.
  const std::vector<base::CommandLine> expected = {
      {"ip", "addr", "add", "10.8.0.7/22", "dev", "utun4"},
      {"ip", "link", "set", "dev", "utun4", "mtu", "1400"},
      {"ip", "link", "set", "dev", "utun4", "up"},
      ifcfg::routeAddCommand(ifcfg::HostOs::kLinux, n.state->routerlist.routes().at(0)),
  };
  EXPECT_EQ(t.runner.commands, expected);

  // 3. What stays: the key pair, the address file, a new hardware address
  //    kept for the group; the previous run's pulse file is gone.
  ASSERT_TRUE(n.keys);
  EXPECT_EQ(n.state->selfPublicKey, testing::rsaKeyPair(0).publicPem);
  EXPECT_EQ(t.files.text(t.addressFile()), "10.8.0.7/22\n");
  EXPECT_TRUE(n.state->hasMac);
  // The file holds the raw bytes of the address, not its text form.
  EXPECT_EQ(t.files.read(t.macFile()).value(), base::Bytes(n.state->ownMac.begin(), n.state->ownMac.end()));
  EXPECT_FALSE(t.files.exists(t.paths.UnderConfigPath("home-pulse.dat")));
  EXPECT_FALSE(t.files.exists(t.paths.UnderCurrentPath(config::kExitReasonFile)));
}

TEST(InitApp, EthernetNodeSetsItsSavedHardwareAddressFirstAndTakesTheSystemsAnswer) {
  Rig t;
  t.prepared.switches.deviceType = "tap";
  // The leading 0x02 marks a locally administered address for a single device.
  const base::Bytes saved = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  (void)t.files.write(t.macFile(), saved, 0644);
  // The system reports another address than the saved one, so the test can tell which of them ends
  // up in the node's state.
  t.devices.macs["tap1"] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};

  InitResult r = t.start();
  ASSERT_TRUE(r.node) << t.exitReason();
  EXPECT_EQ(r.node->deviceName, "tap1");
  ASSERT_FALSE(t.runner.commands.empty());
  EXPECT_EQ(t.runner.commands.front(),
            ifcfg::deviceMacCommand(ifcfg::HostOs::kLinux, "tap1", "02:11:22:33:44:55"))
      << "set while the link is still down";
  // The state takes what the device reports, even though the saved address was the one requested.
  EXPECT_EQ(base::Bytes(r.node->state->ownMac.begin(), r.node->state->ownMac.end()), t.devices.macs["tap1"]);
}

TEST(InitApp, EachFailureEndsStartUpWithItsReasonAndNoAddressFile) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    std::string reason;
  };
  // The rows follow the order of start-up: router list, allocation, interface list, opening the
  // device, configuring it. Each changes one thing in a working Rig, so the steps before it still
  // succeed.
  const Case cases[] = {
      {"no router", [](Rig& t) { t.prepared.config->Routeservers.clear(); },
       "no router server in the configuration: cannot allocate a virtual address"},
      {"allocation refused",
       [](Rig& t) { t.allocator.answer = base::makeError("UNAVAILABLE: connection refused"); },
       "UNAVAILABLE: connection refused"},
      {"interface list unreadable", [](Rig& t) { t.devices.names = base::makeError("no netlink"); },
       "Error: no netlink"},
      {"device not made", [](Rig& t) { t.devices.openError = "permission denied"; },
       "tap/tun create error: permission denied"},
      {"device command fails", [](Rig& t) { t.runner.failing.insert("ip"); }, "device configuration failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Rig per row keeps the files and recorded commands of one failure out of the next.
    Rig t;
    c.arrange(t);
    InitResult r = t.start();
    EXPECT_FALSE(r.node);
    EXPECT_EQ(r.status, 1);
    if (c.reason.empty()) {
      EXPECT_FALSE(t.exitReason().empty());
    } else {
      EXPECT_EQ(t.exitReason(), c.reason);
    }
    // In the last row the address was granted and the device opened, and still no file exists: it
    // is written only once configuration has succeeded.
    EXPECT_FALSE(t.files.exists(t.addressFile()));
  }
}

// The router's answer becomes the device address and routes: only a private
// IPv4 host address with a prefix of 16 to 30, and the very address asked
// for when one was asked for, is taken; anything else ends start-up before a
// device exists.
TEST(InitApp, TheAddressAnswerIsCheckedBeforeAnyDeviceExists) {
  struct Case {
    const char* requested;  // the configured address, "" for none
    AddressAnswer answer;
    const char* reason;  // "" when the answer is taken
  };
  const Case cases[] = {
      {"10.8.0.7", {"10.8.0.7", 24}, ""},
      {"10.8.0.7/24", {"10.8.0.7", 16}, ""},
      {"", {"10.8.0.9", 16}, ""},
      {"", {"172.31.255.1", 30}, ""},
      {"", {"192.168.3.4", 20}, ""},
      {"10.8.0.7",
       {"10.8.0.9", 24},
       "the router answered the address 10.8.0.9/24, not the requested 10.8.0.7"},
      {"", {"8.8.8.8", 1}, "the router answered the address 8.8.8.8/1: not a private IPv4 address"},
      {"10.8.0.7", {"8.8.8.8", 24}, "the router answered the address 8.8.8.8/24: not a private IPv4 address"},
      {"", {"172.32.0.5", 24}, "the router answered the address 172.32.0.5/24: not a private IPv4 address"},
      {"", {"100.64.0.5", 24}, "the router answered the address 100.64.0.5/24: not a private IPv4 address"},
      {"", {"fd00::9", 64}, "the router answered the address fd00::9/64: not a private IPv4 address"},
      {"", {"10.8.0.9", 8}, "the router answered the address 10.8.0.9/8: the prefix length must be 16 to 30"},
      {"",
       {"10.8.0.9", 31},
       "the router answered the address 10.8.0.9/31: the prefix length must be 16 to 30"},
      {"",
       {"10.8.0.9", -24},
       "the router answered the address 10.8.0.9/-24: the prefix length must be 16 to 30"},
      {"",
       {"10.8.0.0", 24},
       "the router answered the address 10.8.0.0/24: the network's own address, not a host's"},
      {"",
       {"10.8.3.255", 22},
       "the router answered the address 10.8.3.255/22: the network's broadcast address, not a host's"},
      {"", {"10.8.0.x", 24}, "the router answered the address 10.8.0.x/24: not an IP address"},
      {"", {"", 24}, "the router answered the address /24: not an IP address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requested) + " -> " + c.answer.IP + "/" + std::to_string(c.answer.Mask));
    Rig t;
    // An empty TapIP requests no particular address, so the rows with one skip the comparison with
    // the request.
    t.prepared.config->TapIP = c.requested;
    t.allocator.answer = c.answer;
    InitResult r = t.start();
    if (std::string(c.reason).empty()) {
      ASSERT_TRUE(r.node) << t.exitReason();
      EXPECT_EQ(r.node->TapIP, c.answer.IP + "/" + std::to_string(c.answer.Mask));
      continue;
    }
    EXPECT_FALSE(r.node);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(t.exitReason(), c.reason);
    // No device, no command and no address file: a refused answer has had no effect on the system.
    EXPECT_TRUE(t.devices.opened.empty());
    EXPECT_TRUE(t.runner.commands.empty());
    EXPECT_FALSE(t.files.exists(t.addressFile()));
  }
}

}  // namespace
}  // namespace vez::startup
