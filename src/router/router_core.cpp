/*
 * Decodes each incoming message and hands it to a handler chosen by port and type, while two
 * timers that rearm themselves expire old state and repeat introductions. Handlers and timers
 * change the same member table, NAT tests and counters without a lock, so all of them must run on
 * the one loop.
 */
#include "router/router_core.hpp"

#include <algorithm>

#include "base/logger.hpp"

namespace vez::router {

// settings_ is declared first and so is built first; the later initializers read it because the
// parameter has been moved from.
RouterCore::RouterCore(RouterSettings settings, base::Scheduler& scheduler, DatagramSink& sink,
                       KeyCipher& cipher)
    : settings_(std::move(settings)),
      scheduler_(scheduler),
      sink_(sink),
      cipher_(cipher),
      members_(settings_.maxMembers, settings_.maxMembersPerGroup, settings_.maxMembersPerAddress),
      keyOps_(settings_.maxKeyOpSources, settings_.keyOpsBurst, settings_.keyOpsEvery),
      keyOpsTotal_(settings_.keyOpsTotalBurst, base::tokenSpacing(settings_.keyOpsTotalPerSecond)),
      // One entry per member's IP at most: every member can be introduced.
      introductionBudget_(settings_.maxMembers, settings_.introductionBurstPerAddress,
                          base::tokenSpacing(settings_.introductionsPerAddressPerSecond)),
      refusalBudget_(settings_.maxRefusalSources, 1, settings_.refusalInterval) {}

RouterCore::~RouterCore() { stop(); }

// Call once before each stop(): a second call would overwrite the timer ids, and the first timers
// could no longer be cancelled.
void RouterCore::start() {
  armSweep();
  armIntroductions();
}

// The timer callbacks hold this, so they must be cancelled before the core goes away. Clearing the
// ids makes a repeated call harmless, and clearing the due time lets a later start() begin afresh
// instead of catching up.
void RouterCore::stop() {
  if (sweepTimer_) scheduler_.cancel(*sweepTimer_);
  if (introduceTimer_) scheduler_.cancel(*introduceTimer_);
  sweepTimer_.reset();
  introduceTimer_.reset();
  nextIntroductionTick_.reset();
}

// No list admits every group; an empty list admits none.
bool RouterCore::groupAllowed(std::uint64_t group) const {
  return !settings_.allowedGroups || settings_.allowedGroups->contains(group);
}

void RouterCore::onMessage(Port port, base::ByteView message, std::string_view sender) {
  auto decoded = wire::bytesToUdpMsgView(message);
  if (!decoded) return;
  const wire::UdpMsgView& msg = *decoded;
  // The test port takes NAT-test pulses only, so an address seen there never becomes a member's
  // address.
  if (port == Port::kTest) {
    if (msg.MsgType == wire::MessageType::NatTestPulse) handleNatTest(msg, std::string(sender));
    return;
  }
  switch (msg.MsgType) {
    case wire::MessageType::RouterPulse:
      handlePulse(msg, std::string(sender));
      break;
    case wire::MessageType::DataPackage:
      // The relay gets the original bytes as well, to pass them on without encoding them again.
      relayData(msg, message, sender);
      break;
    case wire::MessageType::StartReplyScan:
    case wire::MessageType::StopReplyScan:
      relayScan(msg, message, sender);
      break;
    case wire::MessageType::UpdateConnection:
      acceptUpdateConnection(msg, sender);
      break;
    default:
      if (debugLogAllowed()) {
        base::debugItems("router: ignored message type", static_cast<int>(msg.MsgType), "from", sender);
      }
      break;
  }
}

bool RouterCore::logAllowed() { return messageLog_.allow(scheduler_.clock().now()); }
bool RouterCore::debugLogAllowed() { return messageLog_.allowDebug(scheduler_.clock().now()); }

// Both limits are inclusive, matching memberSending() and testSeenFor(): an entry exactly as old
// as its limit is still kept.
void RouterCore::sweep() {
  const base::TimePoint now = scheduler_.clock().now();
  const std::size_t gone = members_.expire(now - settings_.memberExpiry);
  if (gone > 0) base::debugItems("router: expired", gone, "members,", members_.size(), "left");
  std::erase_if(natTests_,
                [&](const auto& entry) { return now - entry.second.at > settings_.natTestKeptFor; });
}

void RouterCore::armSweep() {
  sweepTimer_ = scheduler_.after(settings_.sweepInterval, [this] {
    sweep();
    armSweep();
  });
}

void RouterCore::armIntroductions() {
  // Ticks missed while the loop was busy (or the clock jumped) are caught
  // up, at most one round of them, so every pair still comes once a round.
  const base::Duration tick = std::max<base::Duration>(settings_.introductionTick, std::chrono::seconds(1));
  // The due time carries over from one arming to the next, so a late callback does not shift the
  // schedule.
  if (!nextIntroductionTick_) nextIntroductionTick_ = scheduler_.clock().now() + tick;
  introduceTimer_ = scheduler_.at(*nextIntroductionTick_, [this, tick] {
    const base::TimePoint now = scheduler_.clock().now();
    // With a 1 s tick and 60 ticks a round, a callback due at 10 s that runs at 15 s does six
    // ticks and is next due at 16 s. One running at 110 s does 60, reaches 70 s, and the line
    // after the loop moves it to 111 s.
    for (std::uint64_t i = 0; i < introductionTicksPerRound() && *nextIntroductionTick_ <= now; ++i) {
      reintroduceDueMembers();
      *nextIntroductionTick_ += tick;
    }
    if (*nextIntroductionTick_ <= now) *nextIntroductionTick_ = now + tick;
    armIntroductions();
  });
}

// scratch_ is refilled by each call, so its bytes hold only until the next send().
void RouterCore::send(Port from, const std::string& address, const wire::UdpMsg& msg) {
  msg.ToBytes(scratch_);
  sink_.sendTo(from, address, scratch_);
}

}  // namespace vez::router
