// Reply scans: while a peer scans this node's ports, this node sends the
// direct-path answer to the peer's public address once a second, so that its
// own NAT opens a mapping towards the peer. One per peer, at most
// kMaxReplyScans at once; a stop request ends one, and a stop that arrives
// before its scan is kept for kStopMarkerLifetime.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/scheduler.hpp"
#include "nat/scan_host.hpp"
#include "nat/scan_tables.hpp"
#include "wire/peerinfo.hpp"

namespace vez::nat {

inline constexpr std::chrono::seconds kReplyScanWait{300};  // both callers' wait time
inline constexpr std::chrono::seconds kReplyScanGap{1};
// Tuning: reply scans are asked for through routers; the bounds keep a busy
// or hostile router from making this node send on behalf of many peers.
inline constexpr std::size_t kMaxReplyScans = 16;
inline constexpr std::chrono::seconds kStopMarkerLifetime{300};
inline constexpr std::size_t kMaxStopMarkers = 256;

class ReplyScanner {
 public:
  // loop, host and tables are borrowed and outlive the scanner.
  ReplyScanner(base::Scheduler& loop, ScanHost& host, ScanTables& tables)
      : loop_(loop), host_(host), tables_(tables) {}
  void start(std::shared_ptr<base::Context> ctx) { ctx_ = std::move(ctx); }

  // answer: the encoded ConnectionAnswer sent to the peer's UDPUrl.
  void ReplyScan(const wire::Peerinfo& peer, base::Bytes answer, base::Duration wait);
  // A StopReplyScan for the peer with this virtual IP arrived.
  void stop(const std::string& ip);

  std::size_t running() const { return waits_.size(); }
  // A reply scan towards the peer with this virtual IP runs.
  bool replying(const std::string& ip) const { return waits_.count(ip) > 0; }
  std::uint64_t started() const { return started_; }

 private:
  struct Reply {
    wire::Peerinfo peer;
    base::Bytes answer;
    base::TimePoint started{};
    base::Duration wait{};
  };
  void step(std::shared_ptr<Reply> reply);
  void end(const Reply& reply);
  bool takeStop(const std::string& ip);
  void send(const Reply& reply);
  bool stopped() const { return ctx_ && ctx_->cancelled(); }

  base::Scheduler& loop_;
  ScanHost& host_;
  ScanTables& tables_;
  std::shared_ptr<base::Context> ctx_;
  std::map<std::string, bool> waits_;             // scaningip "wait" markers by peer IP
  std::map<std::string, base::TimePoint> stops_;  // scaningip "stop" markers: when they arrived
  std::uint64_t started_ = 0;
};

}  // namespace vez::nat
