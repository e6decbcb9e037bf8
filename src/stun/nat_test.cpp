/*
 * Classifies the NAT in front of the node by a chain of STUN exchanges, doing no network I/O
 * itself. Each call returns an action: send a request, keep waiting until a deadline, or stop with
 * a result. After start the caller reports datagrams, deadlines and errors, and finishStep hands
 * the reply, or null for silence, to the judge of the current step. That judge ends the test or
 * begins the next step. Test 1 has to come first, since it stores the mapped and alternate
 * addresses that later steps compare against.
 */
#include "stun/nat_test.hpp"

#include <array>

#include "stun/hex_dump.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::stun {

namespace {

using wire::NATType;

bool sameAddress(std::string_view a, std::string_view b) { return wire::IPPortAddress(a).Equal(b); }
bool sameIP(std::string_view a, std::string_view b) { return wire::IPPortAddress(a).IPEqual(b); }
bool samePort(std::string_view a, std::string_view b) {
  auto x = wire::IPPortAddress(a).ToIPPort();
  auto y = wire::IPPortAddress(b).ToIPPort();
  // An address that does not parse matches no port, not even that of an identical text.
  return x && y && x->port == y->port;
}

std::string_view stepName(int step) {
  // Indexed by the numeric value of Step, so the two must keep the same order. "Do Test1" appears
  // twice because that request is repeated at the alternate address.
  constexpr std::array<std::string_view, 4> kNames = {"Do Test1", "Do Test2", "Do Test1", "Do Test3"};
  return kNames[static_cast<std::size_t>(step)];
}

}  // namespace

std::chrono::milliseconds readTimeout(int attempt) {
  auto timeout = kFirstReadTimeout;
  // Doubles once per earlier attempt, so attempt 2 waits four times the first timeout unless the
  // cap is lower. Stopping at the cap keeps a large attempt number from overflowing.
  for (int i = 0; i < attempt && timeout < kLongestReadTimeout; ++i) timeout *= 2;
  return std::min(timeout, kLongestReadTimeout);
}

NatTest::NatTest(std::string server, base::Random& random, LocalCheck isLocal, const TestLog& log)
    : server_(std::move(server)), random_(random), isLocal_(std::move(isLocal)), log_(log) {}

void NatTest::debug(std::string_view line) const {
  if (log_.debug && log_.write) log_.write(line);
}

DiscoverResult NatTest::done(NATType type, std::string_view error) const {
  DiscoverResult r;
  r.type = type;
  r.mapped = mapped_;  // M once Test 1 was answered
  r.error = std::string(error);
  return r;
}

NatTest::Action NatTest::start(base::TimePoint now) { return beginStep(Step::kTest1, now); }

NatTest::Action NatTest::beginStep(Step step, base::TimePoint now) {
  step_ = step;
  attempt_ = 0;
  std::array<std::uint8_t, 12> random{};
  // Each step gets a new ID, so a late reply to an earlier step fails the comparison in
  // onDatagram. Repeats within a step resend the same request, so a late reply to its first
  // attempt still counts.
  random_.fill(random);
  id_ = makeTransactionId(random);
  const bool atServer = step == Step::kTest1 || step == Step::kTest2;
  target_ = atServer ? server_ : alternate_;
  // Test 2 asks for a reply from another IP and port, Test 3 from another port only; both Test 1
  // steps ask for no change.
  request_ = encodeBindingRequest(id_, step == Step::kTest2, step == Step::kTest2 || step == Step::kTest3);
  debug(stepName(static_cast<int>(step)));
  debug("Send To: " + target_);
  if (log_.info && log_.write) log_.write(std::string("\n").append(hexDump(request_)));
  return sendAttempt(now);
}

NatTest::Action NatTest::sendAttempt(base::TimePoint now) {
  deadline_ = now + readTimeout(attempt_);
  return Send{request_, target_, deadline_};
}

NatTest::Action NatTest::onDeadline(base::TimePoint now) {
  // The counter goes up first, so a step sends kExchangeAttempts times in all before silence is
  // taken as its outcome.
  if (++attempt_ < kExchangeAttempts) return sendAttempt(now);
  return finishStep(nullptr, now);
}

NatTest::Action NatTest::onError(const std::string& error) { return done(NATType::TestFailed, error); }

NatTest::Action NatTest::onDatagram(base::ByteView datagram, std::string_view source, base::TimePoint now) {
  auto packet = parsePacket(datagram);
  // Parsing comes before the ID comparison, so a malformed datagram ends the test whoever sent it.
  if (!packet) return done(NATType::TestFailed, packet.message());
  // Waits on with the old deadline: stray datagrams neither prolong the step nor use up an
  // attempt.
  if (packet->transID != id_) return Wait{deadline_};
  if (log_.info && log_.write) log_.write(std::string("\n").append(hexDump(datagram)));
  auto response = readResponse(std::move(*packet), std::string(source));
  if (!response) return done(NATType::TestFailed, response.message());
  // A response without a mapped address is never identical: there is nothing to compare.
  response->identical = response->mappedAddr && isLocal_ && isLocal_(*response->mappedAddr);
  return finishStep(&*response, now);
}

NatTest::Action NatTest::finishStep(const Response* response, base::TimePoint now) {
  debug("Received: " + responseText(response));
  switch (step_) {
    case Step::kTest1:
      return afterTest1(response, now);
    case Step::kTest2:
      return afterTest2(response, now);
    case Step::kTest1AtAlternate:
      return afterTest1AtAlternate(response, now);
    case Step::kTest3:
      return afterTest3(response);
  }
  return done(NATType::TestFailed);
}

NatTest::Action NatTest::afterTest1(const Response* r, base::TimePoint now) {
  if (!r) return done(NATType::Blocked);
  // Stored before the checks below, so that a failed result still carries the mapped address.
  mapped_ = r->mappedAddr;
  identical_ = r->identical;
  if (!sameAddress(r->serverAddr, server_)) return done(NATType::TestFailed, kErrResponseAddress);
  // Without M no later step could be judged; the server is at fault.
  if (!mapped_) return done(NATType::TestFailed, kErrNoMappedAddress);
  const auto& alternate = r->alternate();
  if (!alternate) return done(NATType::TestFailed, kErrNoChangedAddress);
  alternate_ = alternate->TransportAddr();
  return beginStep(Step::kTest2, now);
}

NatTest::Action NatTest::afterTest2(const Response* r, base::TimePoint now) {
  // The request asked for both to change, so a reply that shares either the IP or the port with
  // the server fails the test.
  if (r && (sameIP(r->serverAddr, server_) || samePort(r->serverAddr, server_))) {
    return done(NATType::TestFailed, kErrResponseAddress);
  }
  // With a local mapped address there is no translation, and the reply alone decides: silence
  // means a firewall drops packets from unknown senders.
  if (identical_) return done(r ? NATType::NoNAT : NATType::SymmetricUDPFirewall);
  if (r) return done(NATType::FullCone);
  return beginStep(Step::kTest1AtAlternate, now);
}

NatTest::Action NatTest::afterTest1AtAlternate(const Response* r, base::TimePoint now) {
  if (!r) return done(NATType::UnexpectedResponse);
  if (!sameAddress(r->serverAddr, alternate_)) return done(NATType::TestFailed, kErrResponseAddress);
  if (!r->mappedAddr) return done(NATType::TestFailed, kErrNoMappedAddress);
  // mapped_ is set here, since afterTest1 goes no further without it. A mapping that differs by
  // destination is what marks a symmetric NAT.
  if (!sameAddress(r->mappedAddr->TransportAddr(), mapped_->TransportAddr())) return done(NATType::Symmetric);
  return beginStep(Step::kTest3, now);
}

NatTest::Action NatTest::afterTest3(const Response* r) {
  // Silence means that a new source port is filtered even on an IP already contacted; a reply from
  // the same IP with another port shows that only the IP is checked.
  if (!r) return done(NATType::PortRestricted);
  if (sameIP(r->serverAddr, alternate_) && !samePort(r->serverAddr, alternate_))
    return done(NATType::Restricted);
  return done(NATType::TestFailed, kErrResponseAddress);
}

}  // namespace vez::stun
