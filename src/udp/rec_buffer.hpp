// Reassembly buffers of one endpoint, one UdpBufer per sender address text
// ("ip:port", IPv6 in brackets). Used from the endpoint's loop thread only.
//
// Memory is bounded three ways, each dropping the oldest first:
//  - at most maxPacketsPerSender packets per sender (its oldest packet goes);
//  - at most maxSenders senders (the least recently heard sender goes);
//  - at most maxBufferedBytes of slice data in all (least recently heard
//    other senders go until the rest fits).
// The defaults hold 4 MiB of slice data at most; legitimate senders send a
// string's slices back to back, so only stale or flooding senders lose data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/rate_limit.hpp"
#include "base/text_map.hpp"
#include "udp/udp_bufer.hpp"

namespace vez::udp {

struct ReassemblyLimits {
  std::size_t maxPacketsPerSender = 16;
  std::size_t maxSenders = 256;
  std::size_t maxBufferedBytes = 4u << 20;  // 4 MiB of slice data
};

// A clearing pass runs at most this often, however many datagrams arrive:
// passes never overlap on the loop, and this keeps a datagram flood from
// turning into a flood of passes. Expired packets go within this time.
inline constexpr base::Duration kClearSpacing = std::chrono::seconds(1);

class RecBuffer {
 public:
  explicit RecBuffer(ReassemblyLimits limits = {}) : limits_(limits) {}

  // Adds one slice from sender; returns the assembled byte string, if any.
  std::optional<base::Bytes> AddSlice(const UdpSlice& slice, std::string_view sender, base::TimePoint now);

  // One clearing pass: expired packets of every sender go, then every sender
  // left without packets.
  void Clear(base::TimePoint now);
  // Runs Clear unless a pass ran less than kClearSpacing ago. True when it ran.
  bool clearIfDue(base::TimePoint now);

  std::size_t senderCount() const { return senders_.size(); }
  std::size_t bufferedBytes() const { return bufferedBytes_; }
  std::size_t packetCount() const;
  // Senders whose partial packets were dropped to make room: for a new
  // sender (maxSenders) and for the byte budget (maxBufferedBytes).
  std::uint64_t senderEvictions() const { return senderEvictions_; }
  std::uint64_t budgetEvictions() const { return budgetEvictions_; }
  // Budget of the debug lines about datagrams dropped on arrival.
  base::LogLimiter& dropLog() { return dropLog_; }

 private:
  struct Sender {
    UdpBufer buffer;
    base::TimePoint lastHeard;
  };
  using SenderMap = base::TextMap<Sender>;
  base::LogLimiter dropLog_;

  Sender& senderFor(std::string_view sender, base::TimePoint now);
  bool evictLeastRecent(std::string_view keep);  // false when only keep is left
  void enforceByteBudget(std::string_view keep);

  ReassemblyLimits limits_;
  SenderMap senders_;
  std::size_t bufferedBytes_ = 0;
  std::optional<base::TimePoint> lastClear_;
  std::uint64_t senderEvictions_ = 0;
  std::uint64_t budgetEvictions_ = 0;
};

}  // namespace vez::udp
