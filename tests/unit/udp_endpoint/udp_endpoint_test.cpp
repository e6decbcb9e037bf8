// The endpoint on real sockets, loopback only.
#include "platform/posix/udp_endpoint.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "platform/posix/event_loop.hpp"
#include "platform/posix/system_clock.hpp"

namespace vez::platform::udp {
namespace {

using namespace std::chrono_literals;

// Owns copies of what the callback gets as views, so results can be checked after the loop has
// ended.
struct Received {
  base::Bytes bytes;
  std::string sender;
};

// Endpoints from make() share the fixture's clock and SequenceCounter, so codes.peek() counts the
// cut strings of all of them together. Both are members and thus outlive the endpoints held in a
// test body.
class Endpoint : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port. A failure is recorded here and gives null, so callers
  // must ASSERT on the pointer before using it.
  std::unique_ptr<Dev> make(std::uint16_t port = 0) {
    auto dev = Dev::create(clock, codes, port);
    EXPECT_TRUE(dev.ok()) << (dev.ok() ? "" : dev.message());
    return dev.ok() ? std::move(*dev) : nullptr;
  }

  // Runs a loop until `count` byte strings arrived at dev, or 5 s passed.
  std::vector<Received> receive(Dev& dev, std::size_t count, const std::function<void()>& send) {
    EventLoop loop(clock);  // a stopped loop does not run again
    std::vector<Received> got;
    // The callback keeps references to loop and got, which are locals of this call.
    dev.attach(loop, [&](base::ByteView bytes, std::string_view sender) {
      got.push_back({base::Bytes(bytes.begin(), bytes.end()), std::string(sender)});
      if (got.size() >= count) loop.stop();
    });
    // Posted rather than called, so sending happens inside the running loop, with the receiver
    // already attached.
    loop.post(send);
    // Ends the wait if datagrams are lost. The caller then gets fewer strings than it asked for
    // and must check the size before indexing.
    auto guard = loop.after(5s, [&] { loop.stop(); });
    loop.run();
    loop.cancel(guard);
    // Must come before the return: the callback refers to locals that are about to go. It also
    // lets a test call receive() on the same endpoint again.
    dev.detach();
    return got;
  }

  static base::Bytes pattern(std::size_t n) {
    base::Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return out;
  }

  SystemClock clock;
  vez::udp::SequenceCounter codes;
};

TEST_F(Endpoint, FreshEndpointGetsAPortAndKeepsItAcrossReset) {
  auto dev = make();
  ASSERT_TRUE(dev);
  const auto port = dev->LocalPort();
  EXPECT_NE(port, 0);
  // The port was chosen by the system, so Reset has to ask for that same number again for peers to
  // keep reaching this endpoint.
  ASSERT_TRUE(dev->Reset().ok());
  EXPECT_EQ(dev->LocalPort(), port);
}

TEST_F(Endpoint, ByteStringsOfEveryLengthArriveWholeOverLoopback) {
  auto a = make(), b = make();
  ASSERT_TRUE(a && b);
  // The empty string, both sides of the one-datagram limit (1448 and 1449) and the longest string
  // that fits in 15 slices.
  const std::size_t lengths[] = {0, 10, 1448, 1449, 3000, 21720};
  std::vector<std::string> targets = {"127.0.0.1:" + std::to_string(b->LocalPort())};
  if (b->dualStack()) targets.push_back("[::1]:" + std::to_string(b->LocalPort()));
  for (const auto& target : targets) {
    auto got = receive(*b, std::size(lengths), [&] {
      for (auto n : lengths) {
        auto sent = a->DirectSendTo(pattern(n), target);
        ASSERT_TRUE(sent.ok()) << sent.message();
        // The return value counts a header for each datagram: 3000 bytes go out as three, giving
        // 3000 + 18 = 3018.
        EXPECT_EQ(*sent, n + vez::udp::kSliceHeaderBytes * vez::udp::datagramCount(n));
      }
    });
    ASSERT_EQ(got.size(), std::size(lengths)) << target;
    const std::string expectedSender =
        (target[0] == '[' ? "[::1]:" : "127.0.0.1:") + std::to_string(a->LocalPort());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, pattern(lengths[i])) << target << " length " << lengths[i];
      EXPECT_EQ(got[i].sender, expectedSender);
    }
  }
  // Of the six lengths only 1449, 3000 and 21720 are cut, hence three codes for each target.
  EXPECT_EQ(codes.peek(), 3 * targets.size()) << "each cut string took one code";
}

// A corked burst holds more datagrams than the queue (81 slices): the full
// queue goes out by itself, the rest at uncork, all in order and whole (runs
// with a shorter last slice read coalesced and cut again), to a
// numeric address (kept parsed) and a host name (resolved each time) in turn.
TEST_F(Endpoint, CorkedBurstArrivesWholeAndInOrder) {
  auto a = make(), b = make();
  ASSERT_TRUE(a && b);
  // In datagrams: 1 + 15 + 1 + 15 + 3 + 15 + 15 + 15 + 1 = 81.
  const std::size_t lengths[] = {10, 21720, 1448, 21720, 3000, 21720, 21720, 21720, 0};
  const std::string port = std::to_string(b->LocalPort());
  const std::string targets[] = {"127.0.0.1:" + port, "localhost:" + port};
  auto got = receive(*b, std::size(lengths), [&] {
    a->cork();
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
      auto sent = a->DirectSendTo(pattern(lengths[i]), targets[i % 2]);
      ASSERT_TRUE(sent.ok()) << sent.message();
      // While corked, the call already reports the full framed size, though the datagrams may
      // still be waiting in the queue.
      EXPECT_EQ(*sent, lengths[i] + vez::udp::kSliceHeaderBytes * vez::udp::datagramCount(lengths[i]));
    }
    a->uncork();
  });
  ASSERT_EQ(got.size(), std::size(lengths));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].bytes, pattern(lengths[i])) << "string " << i;
  // Loopback keeps a segmented run whole up to a receiver that asked for
  // GRO: the runs above were cut back into their slices by the endpoint.
  EXPECT_GT(b->coalescedReads(), 0u);
}

// The datagrams a plain socket reads on 127.0.0.1, bound to port 0.
class RawReceiver {
 public:
  // Non-blocking, so that drain() can stop when nothing is left instead of waiting for more.
  RawReceiver() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // Binding to port 0 makes the kernel choose; getsockname then writes the chosen port back into
    // a. If either call fails, port_ stays 0.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RawReceiver() { ::close(fd_); }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  // What has arrived by now, each datagram whole.
  std::vector<base::Bytes> drain() {
    std::vector<base::Bytes> got;
    // Larger than the biggest datagram sent here (1454 bytes), so recv cuts none short.
    std::uint8_t buffer[2048];
    // A result of 0 is an empty datagram, not an end, so only a negative result (nothing waiting,
    // or an error) ends the loop.
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) >= 0;) got.emplace_back(buffer, buffer + n);
    return got;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// One burst, corked, to two receivers: equal full slices, shorter last
// slices, single datagrams of equal and unequal size, a change of address
// in the middle of a run. Batched (one system call, runs of equal datagrams
// segmented by the kernel) and one datagram per call, the receivers must
// read the same datagrams, byte for byte and in the same order.
TEST_F(Endpoint, BatchedAndPlainSendersPutTheSameDatagramsOnTheWire) {
  RawReceiver r1, r2;
  // Each pair is a length and the receiver, 1 or 2. Together they make 46 datagrams: 30 for r1 and
  // 16 for r2.
  const std::pair<std::size_t, int> burst[] = {{1448, 1}, {1448, 1}, {1448, 1}, {1000, 1},  {1448, 1},
                                               {1448, 2}, {1448, 1}, {3000, 1}, {21720, 1}, {21720, 2},
                                               {10, 1},   {0, 1},    {1448, 1}, {1449, 1},  {1448, 1}};
  std::vector<base::Bytes> seen[2][2];  // [batched][receiver]
  for (const bool batched : {false, true}) {
    // A fresh counter for each round makes both start at code 0. With a shared one, byte 2 of the
    // cut strings would differ between the rounds and the comparison would fail.
    vez::udp::SequenceCounter ownCodes;
    DevOptions options;
    options.batched = batched;
    auto made = Dev::create(clock, ownCodes, options);
    ASSERT_TRUE(made.ok()) << made.message();
    Dev& dev = **made;
    dev.cork();
    std::size_t expected = 0;
    for (const auto& [length, to] : burst) {
      ASSERT_TRUE(dev.DirectSendTo(pattern(length), (to == 1 ? r1 : r2).target()).ok());
      // Counts datagrams, not strings, because the raw sockets read slices without reassembling
      // them.
      expected += vez::udp::datagramCount(length);
    }
    dev.uncork();
    EXPECT_EQ(dev.segmenting(), batched) << "loopback takes segmented sends";
    auto& got = seen[batched];
    // Polls up to 200 times with 5 ms pauses, about one second, and stops as soon as all have
    // arrived.
    for (int wait = 0; wait < 200 && got[0].size() + got[1].size() < expected; ++wait) {
      for (int r = 0; r < 2; ++r) {
        // Order is kept for each receiver separately; nothing is compared about the order between
        // the two.
        for (auto& d : (r == 0 ? r1 : r2).drain()) got[r].push_back(std::move(d));
      }
      if (got[0].size() + got[1].size() < expected) usleep(5000);
    }
    EXPECT_EQ(got[0].size() + got[1].size(), expected) << "batched " << batched;
  }
  EXPECT_EQ(seen[true][0], seen[false][0]);
  EXPECT_EQ(seen[true][1], seen[false][1]);
}

TEST_F(Endpoint, RawDatagramsFollowTheDropRules) {
  auto b = make();
  ASSERT_TRUE(b);
  // A plain socket, since DirectSendTo frames what it is given and could not produce these
  // malformed headers.
  int raw = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(b->LocalPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto rawSend = [&](base::Bytes d) {
    sendto(raw, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  // Waits for two strings: the four bad datagrams go first, so if one were delivered it would take
  // a place in got and fail the checks below.
  auto got = receive(*b, 2, [&] {
    base::Bytes announces100 = {0x00, 104, 0, 0, 0x00, 100};
    announces100.resize(6 + 50, 0xAA);
    rawSend(announces100);
    rawSend({0, 0, 0, 0, 0, 1, 0xBB});                 // bytes 0-1 zero
    rawSend({0, 9, 0, 0});                             // shorter than a header
    rawSend({0x05, 0xAD, 0x01, 0x01, 0x05, 0xA9, 1});  // zero slices
    // Announces 10 bytes but carries 20. The values 0 to 19 show that the first 10 are kept and
    // the rest ignored.
    base::Bytes announces10 = {0x00, 14, 0, 0, 0x00, 10};
    for (int i = 0; i < 20; ++i) announces10.push_back(static_cast<std::uint8_t>(i));
    rawSend(announces10);
    rawSend({0x00, 0x05, 0, 0, 0x00, 0x01, 0x7E});
  });
  ::close(raw);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, (base::Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(got[1].bytes, (base::Bytes{0x7E}));
}

TEST_F(Endpoint, BadTargetsFailAndSendNothing) {
  auto a = make();
  ASSERT_TRUE(a);
  // The last target is valid and the endpoint's own, so only the length can make it fail: 21721
  // bytes would need a sixteenth slice.
  const std::pair<std::string, std::size_t> cases[] = {
      {"127.0.0.1", 10},                                       // no port
      {"[::1:5000", 10},                                       // unclosed bracket
      {"127.0.0.1:" + std::to_string(a->LocalPort()), 21721},  // too long for 15 slices
  };
  for (const auto& [target, length] : cases) {
    auto sent = a->DirectSendTo(pattern(length), target);
    EXPECT_FALSE(sent.ok()) << target;
  }
  EXPECT_EQ(codes.peek(), 0);
}

TEST_F(Endpoint, HostNameIsResolved) {
  auto a = make(), b = make();
  ASSERT_TRUE(a && b);
  // The sender is not compared, as localhost may resolve to either address family.
  auto got = receive(*b, 1, [&] {
    auto sent = a->DirectSendTo(pattern(5), "localhost:" + std::to_string(b->LocalPort()));
    ASSERT_TRUE(sent.ok()) << sent.message();
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, pattern(5));
}

TEST_F(Endpoint, ServerFormListensOnItsAddressAndSendsToNumericTargetsOnly) {
  DevOptions server;
  server.bindHost = "127.0.0.1";
  server.numericOnly = true;
  auto made = Dev::create(clock, codes, server);
  ASSERT_TRUE(made.ok()) << made.message();
  auto& s = **made;
  EXPECT_FALSE(s.dualStack()) << "an IPv4 listen address takes an IPv4 socket";
  auto b = make();
  ASSERT_TRUE(b);
  const auto port = std::to_string(b->LocalPort());
  // Three separate reasons to refuse: a host name under numericOnly, an IPv6 address on an IPv4
  // socket, and a port that is not a number.
  const std::string refused[] = {"localhost:" + port, "[::1]:" + port, "127.0.0.1:x"};
  for (const auto& target : refused) EXPECT_FALSE(s.DirectSendTo(pattern(5), target).ok()) << target;
  EXPECT_EQ(codes.peek(), 0) << "nothing was sent";
  auto got = receive(*b, 1, [&] { ASSERT_TRUE(s.DirectSendTo(pattern(5), "127.0.0.1:" + port).ok()); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sender, "127.0.0.1:" + std::to_string(s.LocalPort()));

  for (const char* bad : {"localhost", "127.0.0.300"}) {
    DevOptions o;
    o.bindHost = bad;
    auto refusedBind = Dev::create(clock, codes, o);
    ASSERT_FALSE(refusedBind.ok()) << bad;
    EXPECT_NE(refusedBind.message().find("is not an IP address to listen on"), std::string::npos)
        << refusedBind.message();
  }
}

TEST_F(Endpoint, CutSendOnAClosedSocketBindsAgainOnTheSamePort) {
  auto a = make();
  ASSERT_TRUE(a);
  const auto port = a->LocalPort();
  // The endpoint sends to its own port, so no second one is needed.
  const auto target = "127.0.0.1:" + std::to_string(port);
  a->Close();
  EXPECT_FALSE(a->DirectSendTo(pattern(10), target).ok());
  EXPECT_LT(a->fd(), 0) << "a single datagram does not re-bind";
  // 3000 bytes are cut into three slices, and that path binds the socket again after the failure.
  // This call still fails, so the caller has to send the string once more, as the last line does.
  EXPECT_FALSE(a->DirectSendTo(pattern(3000), target).ok()) << "the error is still returned";
  EXPECT_GE(a->fd(), 0);
  EXPECT_EQ(a->LocalPort(), port);
  EXPECT_TRUE(a->DirectSendTo(pattern(3000), target).ok());
}

class CapturingSink final : public base::LogSink {
 public:
  // The line is copied, because the view need not outlive the call, and the lock keeps writes from
  // several threads apart.
  void write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines.emplace_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> lines;
};

TEST_F(Endpoint, PortHeldByAnotherSocketFailsWithTheInitLine) {
  auto holder = make();
  ASSERT_TRUE(holder);
  // holder stays open through the test, so its port is still taken when this bind is tried.
  auto second = Dev::create(clock, codes, holder->LocalPort());
  ASSERT_FALSE(second.ok());
  auto sink = std::make_shared<CapturingSink>();
  base::Logger::instance().setSink(sink);
  logUdpInitFailed(second.error());
  // Swaps the capturing sink out before its lines are read, as those reads take no lock; sink
  // keeps the object alive.
  base::Logger::instance().setSink(std::make_shared<base::StderrSink>());
  ASSERT_EQ(sink->lines.size(), 1u);
  const auto& line = sink->lines[0];
  EXPECT_NE(line.find(" udp init failed! bind udp port " + std::to_string(holder->LocalPort()) +
                      ": Address already in use"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace vez::platform::udp
