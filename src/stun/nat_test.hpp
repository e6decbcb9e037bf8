// The NAT behaviour test against one STUN server, as a state machine driven
// by "a datagram arrived", "the read deadline passed" and "the send failed".
// The driver (platform) does what each Action says: send the bytes to the
// target and read until the deadline, keep reading, or stop with the result.
//
// Steps: Test 1 to the server S; Test 2 (change IP and port) to S; Test 1 to
// the server's alternate address X; Test 3 (change port) to X. Each request
// is one exchange: up to 9 attempts with read deadlines of 100 ms doubling to
// 1,600 ms (9.5 s in all); datagrams of other transactions are skipped, one
// that does not parse ends the exchange with its error.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"
#include "stun/message.hpp"
#include "stun/response.hpp"
#include "wire/nat_type.hpp"

namespace vez::stun {

inline constexpr int kExchangeAttempts = 9;
inline constexpr std::chrono::milliseconds kFirstReadTimeout{100};
inline constexpr std::chrono::milliseconds kLongestReadTimeout{1600};
// Bytes read of one datagram; the rest of a longer one is cut off.
inline constexpr std::size_t kReadBufferBytes = 1024;

inline constexpr std::string_view kErrResponseAddress = "Server error: response IP/port";
inline constexpr std::string_view kErrNoChangedAddress = "Server error: no changed address.";
inline constexpr std::string_view kErrNoMappedAddress = "Server error: no mapped address.";
inline constexpr std::string_view kErrSendShort = "Error in sending data.";

// Read deadline of attempt 0..8: 100, 200, 400, 800, then 1,600 ms.
std::chrono::milliseconds readTimeout(int attempt);

struct DiscoverResult {
  wire::NATType type = wire::NATType::TestFailed;
  std::optional<Host> mapped;
  std::string error;  // empty when the test ran to a type
};

// The client's logger: lines go to write (which adds the time prefix);
// debug lines name the steps and responses, info lines dump the bytes.
struct TestLog {
  bool debug = false;
  bool info = false;
  std::function<void(std::string_view line)> write;
};

class NatTest {
 public:
  // Send bytes (valid until the next call) to target, then read until deadline.
  struct Send {
    base::ByteView bytes;
    std::string target;
    base::TimePoint deadline;
  };
  // Go on reading until deadline.
  struct Wait {
    base::TimePoint deadline;
  };
  using Action = std::variant<Send, Wait, DiscoverResult>;
  // Whether a mapped address is an address of this machine (`identical`).
  using LocalCheck = std::function<bool(const Host& mapped)>;

  // server: S as resolved, ip:port. random must outlive the test.
  NatTest(std::string server, base::Random& random, LocalCheck isLocal, const TestLog& log);

  Action start(base::TimePoint now);
  Action onDatagram(base::ByteView datagram, std::string_view source, base::TimePoint now);
  Action onDeadline(base::TimePoint now);
  // A send or read that failed, a short send, or a target that did not resolve.
  Action onError(const std::string& error);

 private:
  enum class Step { kTest1, kTest2, kTest1AtAlternate, kTest3 };

  Action beginStep(Step step, base::TimePoint now);
  Action sendAttempt(base::TimePoint now);
  Action finishStep(const Response* response, base::TimePoint now);
  Action afterTest1(const Response* response, base::TimePoint now);
  Action afterTest2(const Response* response, base::TimePoint now);
  Action afterTest1AtAlternate(const Response* response, base::TimePoint now);
  Action afterTest3(const Response* response);
  DiscoverResult done(wire::NATType type, std::string_view error = {}) const;
  void debug(std::string_view line) const;

  std::string server_;
  base::Random& random_;
  LocalCheck isLocal_;
  TestLog log_;

  Step step_ = Step::kTest1;
  int attempt_ = 0;
  TransactionId id_{};
  base::Bytes request_;
  std::string target_;
  base::TimePoint deadline_{};
  std::optional<Host> mapped_;  // M, from Test 1
  bool identical_ = false;
  std::string alternate_;  // X, as ip:port
};

}  // namespace vez::stun
