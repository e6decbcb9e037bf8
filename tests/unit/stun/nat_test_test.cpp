/*
 * Runs the NAT type test against a scripted network on a fake clock, without sockets or real
 * waiting. NatTest is a state machine: each call returns an action, either a request to send, a
 * wait or the final result, and runTest carries it out and feeds back a datagram or a passed
 * deadline. The tables check the result for each kind of NAT and for replies that a tamper
 * function has changed on their way. The remaining tests pin the retry times, the transaction IDs,
 * the end on a send error and the debug log.
 */
#include "stun/nat_test.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "scripted_network.hpp"
#include "vez_test/fake_clock.hpp"
#include "vez_test/scripted_random.hpp"

namespace vez::stun {
namespace {

using testing::Datagram;
using testing::NatKind;
using testing::Request;
using testing::ScriptedNetwork;
using wire::NATType;
using namespace std::chrono_literals;

// What one run leaves behind for the checks. The lists sends and sentBytes grow together, so the
// same index means the same attempt.
struct TestRun {
  DiscoverResult result;
  std::vector<std::string> sends;  // targets, one per attempt
  std::vector<base::Bytes> sentBytes;
  base::Duration elapsed{};
  std::vector<std::string> log;
};

// Drives one test on the fake clock: replies that the network lets through
// arrive at once; otherwise the clock jumps to the read deadline.
TestRun runTest(ScriptedNetwork& net, bool debugLog = false) {
  vez::testing::FakeClock clock;
  vez::testing::ScriptedRandom random;
  TestRun run;
  TestLog log{debugLog, false, [&](std::string_view line) { run.log.emplace_back(line); }};
  // The network answers whether an address is the node's own, which is needed to tell an open or
  // firewalled host from one behind a NAT.
  NatTest test(
      ScriptedNetwork::kServer, random, [&](const Host& h) { return net.isLocal(h); }, log);
  const auto started = clock.now();
  NatTest::Action action = test.start(clock.now());
  std::deque<Datagram> inbox;
  // The bound turns a state machine that never reaches a result into a failure instead of a
  // hanging test.
  for (int step = 0; step < 1000; ++step) {
    if (auto* done = std::get_if<DiscoverResult>(&action)) {
      run.result = *done;
      run.elapsed = clock.now() - started;
      return run;
    }
    base::TimePoint deadline;
    if (auto* send = std::get_if<NatTest::Send>(&action)) {
      run.sends.push_back(send->target);
      run.sentBytes.emplace_back(send->bytes.begin(), send->bytes.end());
      // One request may bring several replies. They wait in the inbox and are handed over one by
      // one, in order, in later rounds.
      for (auto& d : net.deliver(send->target, send->bytes)) inbox.push_back(std::move(d));
      deadline = send->deadline;
    } else {
      deadline = std::get<NatTest::Wait>(action).deadline;
    }
    // Waiting datagrams go first and cost no time, so elapsed adds up only the silent waits.
    if (!inbox.empty()) {
      const Datagram d = std::move(inbox.front());
      inbox.pop_front();
      action = test.onDatagram(d.bytes, d.source, clock.now());
    } else {
      // Jumps exactly to the deadline, which makes the elapsed time the exact sum of the read
      // timeouts.
      clock.advance(deadline - clock.now());
      action = test.onDeadline(clock.now());
    }
  }
  ADD_FAILURE() << "the test did not end";
  return run;
}

std::string mappedText(const DiscoverResult& r) { return r.mapped ? r.mapped->String() : "none"; }

TEST(NatTest, EachKindOfNatGivesItsType) {
  struct Case {
    NatKind kind;
    NATType type;
    const char* mapped;
  };
  // Port 5000 in the mapped address marks the two kinds that don't translate it, so only the
  // answer to Test 2 can part them. A blocked network yields no reply and therefore no mapped
  // address, yet this is a result and not an error.
  const Case cases[] = {
      {NatKind::kNone, NATType::NoNAT, "198.51.100.9:5000"},
      {NatKind::kFirewall, NATType::SymmetricUDPFirewall, "198.51.100.9:5000"},
      {NatKind::kFullCone, NATType::FullCone, "198.51.100.9:40000"},
      {NatKind::kRestricted, NATType::Restricted, "198.51.100.9:40000"},
      {NatKind::kPortRestricted, NATType::PortRestricted, "198.51.100.9:40000"},
      {NatKind::kSymmetric, NATType::Symmetric, "198.51.100.9:40001"},
      {NatKind::kBlocked, NATType::Blocked, "none"},
  };
  for (const auto& c : cases) {
    ScriptedNetwork net(c.kind);
    const TestRun run = runTest(net);
    EXPECT_EQ(run.result.type, c.type) << wire::String(c.type);
    EXPECT_EQ(run.result.error, "") << wire::String(c.type);
    EXPECT_EQ(mappedText(run.result), c.mapped) << wire::String(c.type);
  }
}

// Replaces the replies to requests that match with what edit makes of them.
template <class Match, class Edit>
auto onRequests(Match match, Edit edit) {
  // Captures by copy, because the returned function outlives the parameters match and edit.
  // Replies to other requests pass unchanged.
  return [=](const Request& request, std::vector<Datagram>& replies) {
    if (match(request)) edit(request, replies);
  };
}

// The steps are told apart by target and change flags: no flags at the server is Test 1, both
// flags Test 2, and the port flag alone Test 3. Test 1 is repeated at the alternate address, so
// the target has to be checked here.
bool test1AtServer(const Request& r) { return r.target == ScriptedNetwork::kServer && r.flags == 0; }
bool test2(const Request& r) { return r.flags == (kChangeIpFlag | kChangePortFlag); }
bool atAlternate(const Request& r) { return r.target == ScriptedNetwork::kAlternate; }
bool test3(const Request& r) { return r.flags == kChangePortFlag; }

// Takes each reply apart, removes the given types and encodes it again, which also renews the
// header length. The replies must still parse, so this can't follow an edit that cuts them short.
void withoutAttributes(std::vector<Datagram>& replies, std::initializer_list<std::uint16_t> types) {
  for (auto& d : replies) {
    auto packet = *parsePacket(d.bytes);
    std::erase_if(packet.attributes, [&](const Attribute& a) {
      return std::find(types.begin(), types.end(), a.types) != types.end();
    });
    d.bytes = encodePacket(packet, false);
  }
}

TEST(NatTest, FaultyServersAndUnansweredSteps) {
  using Tamper = std::function<void(const Request&, std::vector<Datagram>&)>;
  struct Case {
    const char* name;
    NatKind kind;
    Tamper tamper;
    NATType type;
    std::string_view error;
    const char* mapped;
  };
  const Case cases[] = {
      {"Test 1 answered from another port", NatKind::kFullCone,
       onRequests(test1AtServer, [](auto&, auto& replies) { replies[0].source = "203.0.113.1:3479"; }),
       NATType::TestFailed, kErrResponseAddress, "198.51.100.9:40000"},
      {"no CHANGED-ADDRESS and no OTHER-ADDRESS", NatKind::kFullCone,
       onRequests(test1AtServer,
                  [](auto&, auto& replies) {
                    // Both have to go, since either one alone names the alternate address; the
                    // next case keeps OTHER-ADDRESS and succeeds.
                    withoutAttributes(replies, {kAttrChangedAddress, kAttrOtherAddress});
                  }),
       NATType::TestFailed, kErrNoChangedAddress, "198.51.100.9:40000"},
      {"only OTHER-ADDRESS is enough", NatKind::kPortRestricted,
       onRequests([](auto&) { return true; },
                  [](auto&, auto& replies) { withoutAttributes(replies, {kAttrChangedAddress}); }),
       NATType::PortRestricted, "", "198.51.100.9:40000"},
      {"19 bytes of the right response", NatKind::kFullCone,
       onRequests(test1AtServer, [](auto&, auto& replies) { replies[0].bytes.resize(19); }),
       NATType::TestFailed, kErrTooShort, "none"},
      {"Test 1 answer without a mapped address", NatKind::kFullCone,
       onRequests(test1AtServer,
                  [](auto&, auto& replies) {
                    // Removes the plain and the XOR form, as one of them would be enough for a
                    // mapped address.
                    withoutAttributes(replies, {kAttrMappedAddress, kAttrXorMappedAddress});
                  }),
       NATType::TestFailed, kErrNoMappedAddress, "none"},
      {"mapped address too short for IPv4", NatKind::kFullCone,
       onRequests(test1AtServer,
                  [](auto&, auto& replies) {
                    auto packet = *parsePacket(replies[0].bytes);
                    // An IPv4 address needs 8 bytes, so 6 is a format error. This relies on the
                    // mapped address being the first attribute of the scripted reply.
                    packet.attributes[0].length = 6;
                    replies[0].bytes = encodePacket(packet, false);
                  }),
       NATType::TestFailed, kErrFormat, "none"},
      {"other transactions are skipped", NatKind::kPortRestricted,
       onRequests([](auto&) { return true; },
                  [](auto&, auto& replies) {
                    // The NAT may have let nothing through, and then there is no reply to copy.
                    if (replies.empty()) return;
                    Datagram stray = replies[0];
                    // The ID fills bytes 4 to 19 of the header, after two bytes of type and two of
                    // length.
                    stray.bytes[19] ^= 0xff;  // last byte of the transaction ID
                    // Put in front of the real reply, so the test meets the wrong transaction
                    // first and has to go on waiting for the right one.
                    replies.insert(replies.begin(), stray);
                  }),
       NATType::PortRestricted, "", "198.51.100.9:40000"},
      {"Test 2 answered from the server's IP", NatKind::kFullCone,
       onRequests(test2, [](auto&, auto& replies) { replies[0].source = "203.0.113.1:3479"; }),
       NATType::TestFailed, kErrResponseAddress, "198.51.100.9:40000"},
      {"alternate address silent", NatKind::kPortRestricted,
       onRequests(atAlternate, [](auto&, auto& replies) { replies.clear(); }), NATType::UnexpectedResponse,
       "", "198.51.100.9:40000"},
      {"alternate answers Test 1 from elsewhere", NatKind::kFullCone,
       onRequests([](auto&) { return true; },
                  [](const Request& r, auto& replies) {
                    // A full cone NAT would let the Test 2 reply through and the run would end
                    // there. Without that reply it goes on to the alternate address.
                    if (test2(r)) replies.clear();
                    if (atAlternate(r) && r.flags == 0) replies[0].source = "203.0.113.2:3478";
                  }),
       NATType::TestFailed, kErrResponseAddress, "198.51.100.9:40000"},
      {"Test 3 answered from the alternate port itself", NatKind::kPortRestricted,
       onRequests(test3, [](auto&, auto& replies) { replies[0].source = ScriptedNetwork::kAlternate; }),
       NATType::TestFailed, kErrResponseAddress, "198.51.100.9:40000"},
  };
  for (const auto& c : cases) {
    ScriptedNetwork net(c.kind);
    net.tamper = c.tamper;
    const TestRun run = runTest(net);
    EXPECT_EQ(run.result.type, c.type) << c.name << ": " << wire::String(run.result.type);
    // Only the failed tests carry an error. An alternate address that stays silent is a result of
    // its own, with an empty error.
    EXPECT_EQ(run.result.error, c.error) << c.name;
    // A mapped address that Test 1 has already read is kept when a check or a later step fails.
    EXPECT_EQ(mappedText(run.result), c.mapped) << c.name;
  }
}

TEST(NatTest, SilentServerCostsNineAttemptsAndNinePointFiveSeconds) {
  ScriptedNetwork net(NatKind::kBlocked);
  const TestRun run = runTest(net);
  EXPECT_EQ(run.result.type, NATType::Blocked);
  // The nine timeouts add up: 100 + 200 + 400 + 800 = 1500 ms, and five times 1600 = 8000 ms.
  EXPECT_EQ(run.elapsed, 9500ms);
  ASSERT_EQ(run.sends.size(), 9u);
  for (std::size_t i = 0; i < run.sends.size(); ++i) {
    EXPECT_EQ(run.sends[i], ScriptedNetwork::kServer);
    // A retry repeats the bytes, ID included, so a late reply to an earlier attempt still matches.
    EXPECT_EQ(run.sentBytes[i], run.sentBytes[0]) << "attempt " << i << " is the same request";
  }
  // The timeout doubles from 100 ms and stays at 1600 ms from the fifth attempt on.
  const std::chrono::milliseconds expected[] = {100ms,  200ms,  400ms,  800ms, 1600ms,
                                                1600ms, 1600ms, 1600ms, 1600ms};
  for (int i = 0; i < kExchangeAttempts; ++i) EXPECT_EQ(readTimeout(i), expected[i]);
}

TEST(NatTest, EveryRequestHasItsOwnTransaction) {
  // A port restricted NAT takes the run through all four requests: Test 1, Test 2, Test 1 at the
  // alternate address and Test 3.
  ScriptedNetwork net(NatKind::kPortRestricted);
  const TestRun run = runTest(net);
  ASSERT_GE(run.sentBytes.size(), 4u);
  std::set<base::Bytes> ids;
  for (const auto& bytes : run.sentBytes) {
    ASSERT_EQ(bytes[4], 0x21);  // magic cookie first
    // The 16 bytes after type and length, cookie included. The set merges retries, which repeat
    // their ID.
    ids.insert(base::Bytes(bytes.begin() + 4, bytes.begin() + 20));
  }
  EXPECT_EQ(ids.size(), 4u);  // Test 2 and Test 3 are retried; each keeps its ID
}

TEST(NatTest, SendFailureEndsTheTestWithItsError) {
  vez::testing::ScriptedRandom random;
  // No check for local addresses is given, as the run ends before there is a mapped address to ask
  // about.
  NatTest test(ScriptedNetwork::kServer, random, nullptr, TestLog{});
  vez::testing::FakeClock clock;
  ASSERT_TRUE(std::holds_alternative<NatTest::Send>(test.start(clock.now())));
  // A send error ends the run at once, without another attempt, and its text is passed on
  // unchanged.
  auto action = test.onError(std::string(kErrSendShort));
  ASSERT_TRUE(std::holds_alternative<DiscoverResult>(action));
  EXPECT_EQ(std::get<DiscoverResult>(action).type, NATType::TestFailed);
  EXPECT_EQ(std::get<DiscoverResult>(action).error, kErrSendShort);
}

TEST(NatTest, DebugLogNamesStepsTargetsAndResponses) {
  ScriptedNetwork net(NatKind::kFullCone);
  const TestRun run = runTest(net, true);
  // Three lines for each step: its name, the target and the response. A full cone NAT is settled
  // after Test 2, which makes six.
  ASSERT_EQ(run.log.size(), 6u);
  EXPECT_EQ(run.log[0], "Do Test1");
  EXPECT_EQ(run.log[1], "Send To: 203.0.113.1:3478");
  EXPECT_EQ(run.log[2],
            "Received: {packet nil: false, local: 198.51.100.9:40000, remote: 203.0.113.1:3478, changed: "
            "203.0.113.2:3479, other: 203.0.113.2:3479, identical: false}");
  EXPECT_EQ(run.log[3], "Do Test2");
  // Compares only the start of the line, up to the first part of the mapped address.
  EXPECT_EQ(run.log[5].substr(0, 45), "Received: {packet nil: false, local: 198.51.1");
}

}  // namespace
}  // namespace vez::stun
