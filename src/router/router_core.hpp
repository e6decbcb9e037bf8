// The router server's protocol engine. Driven on one loop: the app hands it
// every reassembled message with the port it arrived on and the sender's
// address text; timers on the scheduler expire members and repeat the
// introductions. Answers leave through the DatagramSink.
//
// Relay rules: a DataPackage, StartReplyScan or StopReplyScan is passed on,
// unchanged, only when its sender is a member (it pulsed within the member
// expiry) and its target is a member of the same group; anything else is
// dropped with a debug line. The router is not an open relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/rate_limit.hpp"
#include "base/scheduler.hpp"
#include "router/member_table.hpp"
#include "router/router_io.hpp"
#include "router/router_settings.hpp"
#include "wire/udp_msg.hpp"

namespace vez::router {

// A NAT-test payload (the node's key text) longer than this is not a key.
inline constexpr std::size_t kMaxKeyTextBytes = 256;

// What the router did since it started, for its metrics. Changed on the
// core's loop only; readers copy it there.
struct RouterCounters {
  std::uint64_t pulsesAnswered = 0;
  std::uint64_t refusals = 0;           // pulses of groups this router does not serve
  std::uint64_t refusalsHeld = 0;       // of those, not answered: their IP had one within the interval
  std::uint64_t admissionsRefused = 0;  // pulses answered but not admitted: a table or address was full
  std::uint64_t introductionsSent = 0;  // AskConnection datagrams
  std::uint64_t introductionsHeld = 0;  // not sent: their IP's budget of introductions was spent
  std::uint64_t relayedPackets = 0;     // DataPackage, StartReplyScan and StopReplyScan passed on
  std::uint64_t relayedBytes = 0;
  std::uint64_t relayRefused = 0;  // not from a member, or for no member of its group
  // Pulsed keys not read: the sender's or the router's private-key budget was spent.
  std::uint64_t keyOpsRefused = 0;
};

class RouterCore {
 public:
  // scheduler, sink and cipher must outlive the core.
  RouterCore(RouterSettings settings, base::Scheduler& scheduler, DatagramSink& sink, KeyCipher& cipher);
  ~RouterCore();
  RouterCore(const RouterCore&) = delete;
  RouterCore& operator=(const RouterCore&) = delete;

  // Arms the sweep and introduction timers; stop() cancels them.
  void start();
  void stop();

  void onMessage(Port port, base::ByteView message, std::string_view sender);

  const MemberTable& members() const { return members_; }
  const RouterCounters& counters() const { return counters_; }
  bool groupAllowed(std::uint64_t group) const;

 private:
  struct NatTest {
    std::string seen;
    base::TimePoint at{};
  };

  // pulse_handling.cpp
  void handlePulse(const wire::UdpMsgView& msg, const std::string& sender);
  void handleNatTest(const wire::UdpMsgView& msg, const std::string& sender);
  void refusePulse(std::uint64_t group, const std::string& sender);
  std::optional<std::string> testSeenFor(const std::string& key, const Member* previous) const;
  void fillKeys(Member& member, const Member* previous);
  // Whether a line about one received message may be written now: such
  // lines share one budget, so a flood cannot flood the log. The debug form
  // spends nothing while debug lines are off.
  bool logAllowed();
  bool debugLogAllowed();
  void answerPulse(const Member& member);

  // relay.cpp
  const Member* memberSending(std::string_view sender, wire::MessageType type);
  void relayData(const wire::UdpMsgView& msg, base::ByteView raw, std::string_view sender);
  void relayScan(const wire::UdpMsgView& msg, base::ByteView raw, std::string_view sender);
  void acceptUpdateConnection(const wire::UdpMsgView& msg, std::string_view sender);
  void noteRelayed(std::size_t bytes);

  // introductions.cpp
  base::Bytes askConnection(const Member& about) const;
  // Sends one introduction to a member's address when its IP's budget allows.
  void sendIntroduction(const std::string& address, base::ByteView ask);
  void introduce(const Member& member);
  void reintroduceDueMembers();
  std::uint64_t introductionTicksPerRound() const;

  void sweep();
  void armSweep();
  void armIntroductions();
  void send(Port from, const std::string& address, const wire::UdpMsg& msg);

  RouterSettings settings_;
  base::Scheduler& scheduler_;
  DatagramSink& sink_;
  KeyCipher& cipher_;
  MemberTable members_;
  std::unordered_map<std::string, NatTest> natTests_;
  std::optional<base::TimerId> sweepTimer_;
  std::optional<base::TimerId> introduceTimer_;
  std::uint64_t introductionTicks_ = 0;
  std::optional<base::TimePoint> nextIntroductionTick_;
  base::Bytes scratch_;
  RouterCounters counters_;
  base::SourceRateLimiter keyOps_;
  base::TokenBucket keyOpsTotal_;               // the same work, all senders together
  base::SourceRateLimiter introductionBudget_;  // per destination IP
  base::SourceRateLimiter refusalBudget_;       // per destination IP
  base::LogLimiter messageLog_;
};

}  // namespace vez::router
