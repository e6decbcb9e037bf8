/*
 * Drives the server's answer logic without sockets: a request goes to answerBindingRequest with a
 * fixed client address, and the reply is parsed back before its fields are compared. Two further
 * tables check how stunServers merges its three sources into one list and when publicIPReport
 * reports a pair of addresses.
 */
#include <gtest/gtest.h>

#include "stun/public_ip_report.hpp"
#include "stun/response.hpp"
#include "stun/server_answer.hpp"
#include "stun/server_list.hpp"

namespace vez::stun {
namespace {

const ServerAddresses kAddresses{{"203.0.113.1", "203.0.113.2"}, {3478, 3479}};
const Host kClient{kFamilyV4, "198.51.100.9", 40000};

// Gives the same ID on each call, so a reply can be checked against a second call.
TransactionId someId() {
  const std::array<std::uint8_t, 12> random{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  return makeTransactionId(random);
}

TEST(StunServer, AnswersFromTheSocketTheChangeRequestAsksFor) {
  // The numbers index kAddresses.ip and kAddresses.port: the "at" pair is the socket asked, the
  // "from" pair the one that must answer.
  struct Case {
    bool changeIP, changePort;
    int atIp, atPort;
    int fromIp, fromPort;
  };
  // A flag flips an index relative to the socket asked, so a port change asked at (1, 1) is
  // answered from (1, 0), not from a fixed alternate.
  const Case cases[] = {
      {false, false, 0, 0, 0, 0}, {true, true, 0, 0, 1, 1},  {false, true, 0, 0, 0, 1},
      {true, false, 0, 0, 1, 0},  {false, true, 1, 1, 1, 0}, {false, false, 1, 0, 1, 0},
  };
  for (const auto& c : cases) {
    const auto request = encodeBindingRequest(someId(), c.changeIP, c.changePort);
    auto answer = answerBindingRequest(request, kClient, c.atIp, c.atPort, kAddresses);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ipIndex, c.fromIp);
    EXPECT_EQ(answer->portIndex, c.fromPort);

    auto packet = parsePacket(answer->bytes);
    ASSERT_TRUE(packet.ok());
    EXPECT_EQ(packet->types, kBindingResponse);
    EXPECT_EQ(packet->transID, someId());
    auto response = readResponse(*packet, "203.0.113.1:3478");
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->mappedAddr->String(), "198.51.100.9:40000");
    // The alternate address is the other IP and the other port of the socket asked.
    const std::string alternate = kAddresses.ip[static_cast<std::size_t>(1 - c.atIp)] + ":" +
                                  std::to_string(kAddresses.port[static_cast<std::size_t>(1 - c.atPort)]);
    EXPECT_EQ(response->changedAddr->String(), alternate);
    EXPECT_EQ(response->otherAddr->String(), alternate);
    // Plain and XOR forms name the same address.
    EXPECT_EQ(decodeAddress(*packet->find(kAttrMappedAddress), packet->transID)->String(),
              "198.51.100.9:40000");
  }
}

TEST(StunServer, AnswersOnlyBindingRequests) {
  auto request = encodeBindingRequest(someId(), false, false);
  auto asResponse = request;
  asResponse[1] = 0x01;
  asResponse[0] = 0x01;  // 0x0101: a response, perhaps our own reflected back
  EXPECT_FALSE(answerBindingRequest(asResponse, kClient, 0, 0, kAddresses));
  // 19 bytes are one short of the fixed 20-byte STUN header.
  EXPECT_FALSE(answerBindingRequest(base::ByteView(request).first(19), kClient, 0, 0, kAddresses));
  // The first attribute starts at byte 20 with a two-byte type, so byte 22 is the high byte of its
  // length.
  request[22] = 0xff;  // SOFTWARE length now runs past the end
  EXPECT_FALSE(answerBindingRequest(request, kClient, 0, 0, kAddresses));
  EXPECT_TRUE(answerBindingRequest(encodeBindingRequest(someId(), false, false),
                                   Host{kFamilyV6, "2001:db8::7", 9}, 0, 0, kAddresses));
}

TEST(StunServerList, OptionThenEnvironmentThenConfigurationWithDefaultPorts) {
  EXPECT_EQ(stunServers("", "", {}), std::vector<std::string>{});
  // The option and the configured stun.example.net:3478 are equal only once the default port is
  // added, so duplicates are judged on the completed form and the earliest place is kept. A bare
  // IPv6 address gains brackets before its port.
  EXPECT_EQ(stunServers("stun.example.net", "192.0.2.1:3480, 192.0.2.2\t[2001:db8::1]",
                        {"2001:db8::2", "stun.example.net:3478", "[2001:db8::3]:9"}),
            (std::vector<std::string>{"stun.example.net:3478", "192.0.2.1:3480", "192.0.2.2:3478",
                                      "[2001:db8::1]:3478", "[2001:db8::2]:3478", "[2001:db8::3]:9"}));
}

}  // namespace
}  // namespace vez::stun

namespace vez::stun {
namespace {

TEST(PublicIPReport, OnlyAValidIPThatDiffersFromTheRoutersView) {
  struct Case {
    const char* found;
    const char* external;
    const char* reported;  // "found>external", or nullptr for no report
  };
  // From the fifth row on, either the external text is no address or the external IP would do for
  // a report, so that the found value alone must prevent it.
  const Case cases[] = {
      {"198.51.100.9", "203.0.113.11:40000", "198.51.100.9>203.0.113.11"},
      {"2001:db8::1", "[2001:db8::2]:5", "2001:db8::1>2001:db8::2"},
      {"198.51.100.9", "198.51.100.9:5000", nullptr},  // the same IP, another port
      {"198.51.100.9", "", nullptr},                   // no router answer yet
      {"198.51.100.9", "not an address", nullptr},
      {"", "203.0.113.11:1", nullptr},
      {"stun.example.net", "203.0.113.11:1", nullptr},
      {"0.0.0.0", "203.0.113.11:1", nullptr},
      {"127.0.0.1", "203.0.113.11:1", nullptr},
      {"224.0.0.1", "203.0.113.11:1", nullptr},
      {"169.254.1.1", "203.0.113.11:1", nullptr},
      {"255.255.255.255", "203.0.113.11:1", nullptr},
  };
  for (const auto& c : cases) {
    const auto report = publicIPReport(c.found, c.external);
    // Both sides turn a missing report into "none", so nullptr never reaches the string
    // comparison.
    EXPECT_EQ(report ? report->first + ">" + report->second : "none", c.reported ? c.reported : "none")
        << c.found << " / " << c.external;
  }
}

}  // namespace
}  // namespace vez::stun
