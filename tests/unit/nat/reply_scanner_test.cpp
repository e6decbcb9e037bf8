/*
 * Starts reply scans against a fake host and counts the datagrams that reach one address. Each
 * test calls ReplyScan, moves time with step() and may end the scan through stop() or the tables'
 * markSuccess(), then compares the send count and running() with what the schedule allows.
 */
#include "nat/reply_scanner.hpp"

#include <gtest/gtest.h>

#include "fake_scan_host.hpp"

namespace vez::nat::testing {
namespace {

const base::Bytes kAnswer = {1, 2, 3};
const char* const kTo = "203.0.113.9:5000";

class ReplyScan : public ::testing::Test {
 protected:
  ScanLoop w_;
  ReplyScanner replies_{w_.loop, w_.host, w_.tables};
  wire::Peerinfo peer_ = scanPeer(2, kTo);
};

TEST_F(ReplyScan, AnswersOnceASecondUntilTheWaitEnds) {
  replies_.ReplyScan(peer_, kAnswer, 300s);
  w_.step(10s + 5ms, 5ms);
  // The first answer goes out at 0 s, so ten seconds hold eleven: 0, 1, ... 10.
  EXPECT_EQ(w_.host.sentTo(kTo), 11u);
  w_.step(300s, 1s);
  EXPECT_EQ(replies_.running(), 0u);
  EXPECT_LE(w_.host.sentTo(kTo), 303u);
}

TEST_F(ReplyScan, StopOrSuccessEndsItWithALastAnswer) {
  for (bool viaStop : {true, false}) {
    ScanLoop w;
    ReplyScanner replies(w.loop, w.host, w.tables);
    replies.ReplyScan(peer_, kAnswer, 300s);
    w.step(1500ms, 100ms);
    const std::size_t before = w.host.sentTo(kTo);
    if (viaStop) {
      replies.stop(peer_.IP);
    } else {
      w.tables.markSuccess(peer_.IP, kTo);
    }
    w.step(5s, 100ms);
    // Two more sends may follow the end signal. A scan still running would send five, at 2, 3, 4,
    // 5 and 6 s.
    EXPECT_EQ(w.host.sentTo(kTo), before + 2) << viaStop;
    EXPECT_EQ(replies.running(), 0u);
  }
}

TEST_F(ReplyScan, ASecondRequestForTheSamePeerOnlyAnswersOnce) {
  replies_.ReplyScan(peer_, kAnswer, 300s);
  replies_.ReplyScan(peer_, kAnswer, 300s);
  // One answer from each request; the second starts no scan of its own.
  EXPECT_EQ(w_.host.sentTo(kTo), 2u);
  EXPECT_EQ(replies_.running(), 1u);
}

TEST_F(ReplyScan, AtMostSixteenRunAtOnce) {
  // Four peers more than the limit ask.
  for (int n = 2; n < 2 + static_cast<int>(kMaxReplyScans) + 4; ++n) {
    replies_.ReplyScan(scanPeer(n, "203.0.113." + std::to_string(n) + ":5000"), kAnswer, 300s);
  }
  EXPECT_EQ(replies_.running(), kMaxReplyScans);
}

TEST_F(ReplyScan, AnEarlyStopEndsTheNextReplyScanUntilItExpires) {
  replies_.stop(peer_.IP);
  w_.step(10s, 1s);
  replies_.ReplyScan(peer_, kAnswer, 300s);
  EXPECT_EQ(replies_.running(), 0u) << "ended at its first check";
  EXPECT_EQ(w_.host.sentTo(kTo), 2u);

  replies_.stop(peer_.IP);
  w_.step(kStopMarkerLifetime + 1s, 1s);
  replies_.ReplyScan(peer_, kAnswer, 300s);
  EXPECT_EQ(replies_.running(), 1u) << "an expired stop is forgotten";
}

}  // namespace
}  // namespace vez::nat::testing
