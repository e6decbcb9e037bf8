/*
 * Drives the port scanner on a fake clock and a recording host, then judges it by what was sent,
 * when, and which start and stop notices went out. ScanPort only requests a scan; probes leave as
 * the test steps the loop. Scanner and test also share the scan tables, through which a success or
 * a cancel reaches a running scan. The cases cover probe order, the shared and per-target budgets,
 * retries, and each way a scan can end.
 */
#include "nat/port_scanner.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fake_scan_host.hpp"

namespace vez::nat::testing {
namespace {

const base::Bytes kAnswer = {1, 2, 3};

// Splits at the last colon, since everything before it belongs to the host.
int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

class PortScan : public ::testing::Test {
 protected:
  // Ports of the first n sends as a set, so their order is not compared; with fewer than n sends
  // it returns what there is.
  std::set<int> firstPorts(std::size_t n) const {
    std::set<int> ports;
    for (std::size_t i = 0; i < n && i < w_.host.sent.size(); ++i)
      ports.insert(portOf(w_.host.sent[i].address));
    return ports;
  }
  // Replaces the default scanner and drops any scans it had, so call it before ScanPort.
  void make(ScanLimits limits) {
    scanner_ = std::make_unique<PortScanner>(w_.loop, w_.host, w_.tables, limits);
  }

  // Declared before scanner_ so that it is destroyed after it; the scanner works on this loop,
  // host and tables.
  ScanLoop w_;
  std::unique_ptr<PortScanner> scanner_ = std::make_unique<PortScanner>(w_.loop, w_.host, w_.tables);
};

TEST_F(PortScan, ProbesGoOutwardsFromTheKnownPortAndWrapPastTheEnds) {
  struct Case {
    int port;
    std::set<int> firstTen;
  };
  // Each probe steps one further out, upwards first: 5000, 5001, 4999, 5002 and so on, so the
  // tenth is 5005 while the low side has reached 4996. Port 0 is skipped when wrapping: above
  // 65535 comes 1, and below 1 comes 65535.
  const Case cases[] = {
      {5000, {4996, 4997, 4998, 4999, 5000, 5001, 5002, 5003, 5004, 5005}},
      {1, {1, 2, 3, 4, 5, 6, 65535, 65534, 65533, 65532}},
      {65535, {1, 2, 3, 4, 5, 65535, 65534, 65533, 65532, 65531}},
  };
  for (const auto& c : cases) {
    ScanLoop w;
    PortScanner scanner(w.loop, w.host, w.tables);
    scanner.ScanPort(scanPeer(2, "203.0.113.9:" + std::to_string(c.port)), kAnswer);
    w.step(100ms);
    std::set<int> got;
    // at() throws if fewer than ten probes went out, instead of reading past the end.
    for (std::size_t i = 0; i < 10; ++i) got.insert(portOf(w.host.sent.at(i).address));
    EXPECT_EQ(got, c.firstTen) << c.port;
  }
}

TEST_F(PortScan, AllScansShareOneBudgetAndAtMostFourRun) {
  // Six requests: four start at once and two wait for a free place.
  for (int n = 2; n < 8; ++n)
    scanner_->ScanPort(scanPeer(n, "203.0.113." + std::to_string(n) + ":5000"), kAnswer);
  EXPECT_EQ(scanner_->runningScans(), 4u);
  EXPECT_EQ(scanner_->waitingScans(), 2u);
  const base::TimePoint start = w_.clock.now();
  w_.step(5s);
  std::size_t perSecond[5] = {};
  // Dividing durations gives whole seconds, so a send at 2.3s lands in slot 2. The min puts a send
  // stamped exactly 5s into the last slot instead of past the array.
  for (const auto& s : w_.host.sent) perSecond[std::min<std::size_t>(4, (s.at - start) / 1s)]++;
  for (std::size_t second = 0; second < 5; ++second) {
    EXPECT_LE(perSecond[second], 1000u + 20u) << second;  // the bucket banks at most two turns
    EXPECT_GE(perSecond[second], 900u) << second;
  }
  // Cuts off the port to count distinct target hosts. The two waiting peers must not appear, as
  // none of the four running scans has ended by then.
  std::set<std::string> peersProbed;
  for (const auto& s : w_.host.sent) peersProbed.insert(s.address.substr(0, s.address.rfind(':')));
  EXPECT_EQ(peersProbed.size(), 4u) << "each running scan gets its share";
}

// Introductions of many peers behind one IP must not turn the node's whole
// budget on that IP: each target IP has its own share per second, and what
// it cannot take goes to the other targets.
TEST_F(PortScan, OneTargetIPGetsAtMostItsOwnShareOfTheBudget) {
  // Three scans from different ports (2000, 3000, 4000) aim at one IP, so the per-target share has
  // to be split among them.
  for (int n = 2; n < 5; ++n)
    scanner_->ScanPort(scanPeer(n, "203.0.113.9:" + std::to_string(1000 * n)), kAnswer);
  scanner_->ScanPort(scanPeer(5, "203.0.113.10:5000"), kAnswer);
  ASSERT_EQ(scanner_->runningScans(), 4u);
  const base::TimePoint start = w_.clock.now();
  w_.step(5s);
  std::size_t victim[5] = {}, other[5] = {};
  for (const auto& s : w_.host.sent) {
    const std::size_t second = std::min<std::size_t>(4, (s.at - start) / 1s);
    // A match at position 0 means "starts with"; the colon keeps a longer IP with the same
    // beginning from counting.
    if (s.address.rfind("203.0.113.9:", 0) == 0) ++victim[second];
    if (s.address.rfind("203.0.113.10:", 0) == 0) ++other[second];
  }
  for (std::size_t second = 0; second < 5; ++second) {
    SCOPED_TRACE(second);
    EXPECT_LE(victim[second], kProbesPerTargetPerSecond + 20u);
    // The lower bound shows that the three scans together nearly use up the share, so it is a
    // limit per IP and not per scan.
    EXPECT_GE(victim[second], kProbesPerTargetPerSecond - 50u);
    EXPECT_GE(victim[second] + other[second], 900u) << "the rest of the budget is not lost";
  }
}

TEST_F(PortScan, ZeroMeansNoScanning) {
  // Either a zero probe rate or zero parallel scans turns scanning off. The request is then
  // dropped before any notice, so the peer is not asked to scan either.
  for (ScanLimits limits : {ScanLimits{0, 4}, ScanLimits{1000, 0}}) {
    ScanLoop w;
    PortScanner scanner(w.loop, w.host, w.tables, limits);
    scanner.ScanPort(scanPeer(2, "203.0.113.9:5000"), kAnswer);
    w.step(1s);
    EXPECT_TRUE(w.host.sent.empty());
    EXPECT_TRUE(w.host.notices.empty());
  }
}

TEST_F(PortScan, SuccessOrCancelEndsEveryTaskAndTheMarker) {
  // Each outcome gets a fresh loop and tables, because both are keyed by the same peer IP.
  for (bool success : {true, false}) {
    ScanLoop w;
    PortScanner scanner(w.loop, w.host, w.tables);
    const auto peer = scanPeer(2, "203.0.113.9:5000");
    scanner.ScanPort(peer, kAnswer);
    w.step(100ms);
    ASSERT_FALSE(w.host.sent.empty());
    EXPECT_TRUE(scanner.scanning(peer.IP));
    EXPECT_FALSE(scanner.scanning("10.8.0.20")) << "an address that only begins like the peer's";
    if (success) {
      w.tables.markSuccess(peer.IP, "203.0.113.9:5123");
    } else {
      w.tables.cancel(peer.IP);
    }
    // Gives the tasks a turn to see the table change; a probe may still leave in it, so the count
    // to compare with is taken afterwards.
    w.step(20ms);
    const std::size_t sent = w.host.sent.size();
    w.step(1s);
    EXPECT_EQ(w.host.sent.size(), sent) << success;
    EXPECT_EQ(scanner.runningScans(), 0u);
    // One stop notice for the whole scan, however many tasks it had.
    EXPECT_EQ(w.host.noticesOf(false), 1u);
    EXPECT_FALSE(scanner.scanning(peer.IP));
    const ScanStats& stats = scanner.stats();
    EXPECT_EQ(stats.started, 1u);
    EXPECT_EQ(stats.succeeded, success ? 1u : 0u);
    EXPECT_EQ(stats.cancelled, success ? 0u : 1u);
    // No send failed here, so the probe counter must equal the host's record.
    EXPECT_EQ(stats.probes, sent);
    // The marker is gone: the next introduction scans again, and a scan's
    // start clears an old success and cancel.
    scanner.ScanPort(peer, kAnswer);
    EXPECT_EQ(scanner.runningScans(), 1u);
    EXPECT_EQ(w.tables.success(peer.IP), nullptr);
    EXPECT_FALSE(w.tables.cancelled(peer.IP));
  }
}

TEST_F(PortScan, ASecondRequestForTheSameAddressIsRefused) {
  scanner_->ScanPort(scanPeer(2, "203.0.113.9:5000"), kAnswer);
  scanner_->ScanPort(scanPeer(2, "203.0.113.9:5000"), kAnswer);
  EXPECT_EQ(scanner_->runningScans(), 1u);
  // The same peer at another public address is a separate scan, so duplicates are judged by
  // address and not by peer.
  scanner_->ScanPort(scanPeer(2, "203.0.113.10:5000"), kAnswer);
  EXPECT_EQ(scanner_->runningScans(), 2u);
}

TEST_F(PortScan, NoScanOfAPeerAlreadyDirectOrWithoutAReadableAddress) {
  // Two sources can say that a peer is already direct: the flag in the introduction and the host's
  // stored record. Either one is enough.
  auto flagged = scanPeer(2, "203.0.113.9:5000");
  flagged.CanDirectConnect = true;
  scanner_->ScanPort(flagged, kAnswer);
  w_.host.direct = true;  // the stored record says so
  scanner_->ScanPort(scanPeer(3, "203.0.113.10:5000"), kAnswer);
  w_.host.direct = false;
  // One address lacks a port and the next uses a host name; scans accept only a literal IP with a
  // port.
  scanner_->ScanPort(scanPeer(4, "203.0.113.11"), kAnswer);
  scanner_->ScanPort(scanPeer(5, "peer.example:5000"), kAnswer);
  w_.step(1s);
  // Direct peers get an answer at their address instead of a scan; the unreadable addresses get
  // neither.
  EXPECT_EQ(w_.host.directAnswers, (std::vector<std::string>{"203.0.113.9:5000", "203.0.113.10:5000"}));
  EXPECT_TRUE(w_.host.sent.empty());
  EXPECT_EQ(scanner_->runningScans(), 0u);
}

TEST_F(PortScan, SendFailuresFollowTheRetryRule) {
  // kNotPermitted is final after one attempt; any other failure here gets the first try plus five
  // retries, 6 in all.
  const std::pair<base::ErrorKind, std::size_t> cases[] = {{base::ErrorKind::kNotPermitted, 1},
                                                           {base::ErrorKind::kOther, 6}};
  for (const auto& [kind, attempts] : cases) {
    ScanLoop w;
    PortScanner scanner(w.loop, w.host, w.tables);
    w.host.failures["203.0.113.9:5000"] = kind;
    scanner.ScanPort(scanPeer(2, "203.0.113.9:5000"), kAnswer);
    w.step(1s);
    EXPECT_EQ(w.host.sentTo("203.0.113.9:5000"), attempts);
    EXPECT_EQ(w.host.sentTo("203.0.113.9:4999"), 1u) << "the scan goes on";
  }
}

TEST_F(PortScan, AFullSocketWaitsForTheNextTurn) {
  w_.host.socketFull = true;
  scanner_->ScanPort(scanPeer(2, "203.0.113.9:5000"), kAnswer);
  w_.step(200ms);
  EXPECT_TRUE(w_.host.sent.empty());
  w_.host.socketFull = false;
  // One turn after the socket frees up, the scan must resume at 5000, because a blocked send does
  // not use up its port.
  w_.step(20ms);
  ASSERT_GE(w_.host.sent.size(), 2u);
  EXPECT_EQ(firstPorts(2), (std::set<int>{5000, 5001})) << "nothing skipped while the socket was full";
}

TEST_F(PortScan, ThreePhasesProbeTheCandidateIPsInTurn) {
  // The limits are raised so that all three phases finish within the 3s stepped below.
  make({1'000'000, 4, 1'000'000});
  // The loopback entry must be filtered out, or the node would probe itself.
  w_.host.companions["203.0.113.9"] = {{"192.0.2.1", "192.0.2.2", "127.0.0.1"}, 1};
  auto peer = scanPeer(2, "203.0.113.9:5000");
  peer.StunHost = "192.0.2.7:7001";
  scanner_->ScanPort(peer, kAnswer);
  w_.step(3s);
  for (const char* target : {"203.0.113.9:5000", "192.0.2.1:5000", "192.0.2.7:5000", "192.0.2.2:5000",
                             "192.0.2.1:1", "192.0.2.2:65535"}) {
    EXPECT_EQ(w_.host.sentTo(target), 1u) << target;
  }
  EXPECT_EQ(w_.host.sentTo("127.0.0.1:5000"), 0u);
  // Four target IPs, each swept at most once; a repeated sweep would exceed this bound.
  EXPECT_LE(w_.host.sent.size(), 4u * (kScanRange + 2));
  EXPECT_EQ(scanner_->runningScans(), 0u);
  // Seven start notices went out, but the scan as a whole ends with a single stop.
  EXPECT_EQ(w_.host.noticesOf(false), 1u);
  EXPECT_EQ(w_.host.noticesOf(true), 1u + 2u * 3u);  // the scan, then each task of each phase
  EXPECT_EQ(scanner_->stats().exhausted, 1u);
  EXPECT_EQ(scanner_->stats().probes, w_.host.sent.size());
}

TEST_F(PortScan, ATaskEndsAfterItsTimeLimit) {
  // At 10 probes per second about 3000 go out in 300s, too few to exhaust the ports, so only the
  // time limit can end this scan.
  make({10, 4});
  scanner_->ScanPort(scanPeer(2, "203.0.113.9:5000"), kAnswer);
  // Brackets the limit: still running at 299s, over by 301s. The 100ms tick keeps the number of
  // loop rounds down.
  w_.step(299s, 100ms);
  EXPECT_EQ(scanner_->runningScans(), 1u);
  w_.step(2s, 100ms);
  EXPECT_EQ(scanner_->runningScans(), 0u);
  EXPECT_LE(w_.host.sent.size(), 10u * 301u + 10u);
  EXPECT_EQ(scanner_->stats().timedOut, 1u);
  // A scan is counted under exactly one outcome, so a timeout must not also appear as exhausted or
  // cancelled.
  EXPECT_EQ(scanner_->stats().succeeded + scanner_->stats().cancelled + scanner_->stats().exhausted, 0u);
}

}  // namespace
}  // namespace vez::nat::testing
