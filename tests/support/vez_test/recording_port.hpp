// DatagramPort that keeps what the node sends instead of sending it, decoded
// as envelopes for the assertions. Also counts resets and closes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "node/node_ports.hpp"
#include "wire/udp_msg.hpp"

namespace vez::testing {

class RecordingPort final : public node::DatagramPort {
 public:
  struct Sent {
    std::string address;
    base::Bytes bytes;
    wire::UdpMsg msg;      // default (DataPackage, empty) when the bytes do not decode
    base::TimePoint at{};  // when it was sent, by the clock given (if any)
  };

  // clock, when given, stamps each send and must outlive the port.
  explicit RecordingPort(std::uint16_t port = 40000, const base::Clock* clock = nullptr)
      : port_(port), clock_(clock) {}

  base::Result<std::size_t> sendTo(base::ByteView bytes, std::string_view address) override {
    Sent s{std::string(address),
           base::Bytes(bytes.begin(), bytes.end()),
           {},
           clock_ ? clock_->now() : base::TimePoint{}};
    (void)s.msg.FromBytes(bytes);
    sent_.push_back(std::move(s));
    return bytes.size();
  }
  std::uint16_t localPort() const override { return port_; }
  void reset() override { ++resets_; }
  void close() override { ++closes_; }

  const std::vector<Sent>& sent() const { return sent_; }
  // Everything sent so far, forgotten by the port.
  std::vector<Sent> take() { return std::exchange(sent_, {}); }
  // The envelopes of one type, optionally only those to one address.
  std::vector<Sent> of(wire::MessageType type, const std::string& address = "") const {
    std::vector<Sent> out;
    for (const auto& s : sent_) {
      if (s.msg.MsgType == type && (address.empty() || s.address == address)) out.push_back(s);
    }
    return out;
  }
  int resets() const { return resets_; }
  int closes() const { return closes_; }

 private:
  std::uint16_t port_;
  const base::Clock* clock_;
  std::vector<Sent> sent_;
  int resets_ = 0;
  int closes_ = 0;
};

}  // namespace vez::testing
