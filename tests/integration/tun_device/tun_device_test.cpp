// Creates Linux TUN and TAP devices inside a private network namespace and moves
// real packets through them.
#include "platform/posix/tun_device.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/interfaces.hpp"
#include "platform/posix/process_runner.hpp"

namespace vez::platform {
namespace {

void run(const base::CommandLine& argv) {
  ProcessRunner runner;
  auto st = runner.run(argv);
  ASSERT_TRUE(st.ok()) << base::commandText(argv) << ": " << st.message();
}

std::size_t readWithin(TunDevice& dev, std::span<std::uint8_t> buf, int timeoutMs) {
  pollfd p{dev.fd(), POLLIN, 0};
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (poll(&p, 1, 50) > 0) {
      auto n = dev.read(buf);
      if (n.ok() && *n > 0) return *n;
    }
  }
  return 0;
}

TEST(TunDevice, TunCarriesBareIpPacketsBothWays) {
  auto dev = TunDevice::open("utun1", DeviceKind::kTun);
  ASSERT_TRUE(dev.ok()) << dev.message();
  run({"ip", "addr", "add", "10.8.0.1/24", "dev", "utun1"});
  run({"ip", "link", "set", "utun1", "mtu", "1420"});
  run({"ip", "link", "set", "utun1", "up"});

  // Outbound: a datagram to a peer address in the network comes out of the device.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(9000);
  inet_pton(AF_INET, "10.8.0.2", &peer.sin_addr);
  ASSERT_EQ(sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 4);
  std::uint8_t buf[2048];
  std::size_t n = 0;
  // Skip anything else the kernel sends first (for example IPv6 router solicitations).
  for (int i = 0; i < 20 && !(n >= 20 && (buf[0] >> 4) == 4 && buf[9] == 17); ++i)
    n = readWithin(**dev, buf, 2000);
  ASSERT_EQ(n, 20u + 8u + 4u);
  EXPECT_EQ(buf[0] >> 4, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 28, 4), "ping");
  close(s);

  // Inbound: swap the addresses and ports, the reply reaches a local socket.
  int r = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(9001);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(r, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  std::uint8_t reply[32];
  std::copy(buf, buf + 32, reply);
  std::swap_ranges(reply + 12, reply + 16, reply + 16);  // addresses
  reply[20] = 0x23, reply[21] = 0x28;                    // from port 9000
  reply[22] = 0x23, reply[23] = 0x29;                    // to port 9001
  reply[26] = reply[27] = 0;                             // no UDP checksum
  reply[10] = reply[11] = 0;
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += static_cast<std::uint32_t>(reply[i] << 8 | reply[i + 1]);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  reply[10] = static_cast<std::uint8_t>(~sum >> 8), reply[11] = static_cast<std::uint8_t>(~sum);
  ASSERT_TRUE((*dev)->write({reply, 32}).ok());
  pollfd p{r, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char got[16];
  ASSERT_EQ(recv(r, got, sizeof got, 0), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  close(r);

  (*dev)->close();
  auto names = interfaceNames();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(std::count(names->begin(), names->end(), "utun1"), 0);
}

TEST(TunDevice, TapGetsTheHardwareAddressItIsGiven) {
  auto dev = TunDevice::open("tap1", DeviceKind::kTap);
  ASSERT_TRUE(dev.ok()) << dev.message();
  run({"ip", "link", "set", "tap1", "address", "02:11:22:33:44:55"});
  auto mac = GetMacAddr("tap1");
  ASSERT_TRUE(mac.has_value());
  EXPECT_EQ(base::toHex(*mac), "021122334455");
  EXPECT_FALSE(GetMacAddr("no-such-if").has_value());
}

}  // namespace
}  // namespace vez::platform

constexpr int kSkip = 77;

int main(int argc, char** argv) {
  if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0) {
    std::printf("tun_device_test: skipped (needs root and /dev/net/tun)\n");
    return kSkip;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    std::printf("tun_device_test: skipped (cannot create a network namespace)\n");
    return kSkip;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
