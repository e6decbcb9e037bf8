// Port-scanning hole punching: finds a working public address of a peer
// behind a NAT that gives every destination its own port, by sending the
// direct-path answer to the ports around the peer's known one, on each
// candidate IP, in three phases (handshake IP, precise IPs, possible IPs).
//
// Every probe of the node comes out of one ProbeBudget and goes out in
// batches, one per loop turn (kProbeTurn), so a scan costs the user's router
// at most the configured rate however many peers are scanned; at most
// ScanLimits::maxScans scans run at once, later ones wait their turn. Each
// target IP has a budget of its own besides (probesPerTargetPerSecond), so
// however many scans aim at one IP it gets no more than that; what it cannot
// take goes to the other targets.
// Everything runs on the loop: the tasks are timer chains, not threads.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/rate_limit.hpp"
#include "base/scheduler.hpp"
#include "nat/probe_budget.hpp"
#include "nat/scan_host.hpp"
#include "nat/scan_tables.hpp"
#include "nat/scan_targets.hpp"
#include "nat/scan_task.hpp"
#include "wire/peerinfo.hpp"

namespace vez::nat {

// Scans that wait for a free slot; beyond this a request is refused (the
// router introduces the pair again later).
inline constexpr std::size_t kMaxWaitingScans = 64;

// What the node's port scans came to, for the metrics. A scan ends with the
// best of its tasks' ends: an answer, else a cancel notice, else a time
// limit, else every port of every phase tried.
struct ScanStats {
  std::uint64_t started = 0;  // scans launched (a waiting scan counts once it runs)
  std::uint64_t succeeded = 0;
  std::uint64_t cancelled = 0;
  std::uint64_t timedOut = 0;
  std::uint64_t exhausted = 0;
  std::uint64_t probes = 0;  // probe datagrams handed to the socket
};

class PortScanner {
 public:
  // loop, host and tables are borrowed and outlive the scanner.
  PortScanner(base::Scheduler& loop, ScanHost& host, ScanTables& tables, ScanLimits limits = {});

  void setLimits(ScanLimits limits);
  // Scans stop when ctx is cancelled.
  void start(std::shared_ptr<base::Context> ctx) { ctx_ = std::move(ctx); }

  // peer: the record as the introduction carried it; answer: the encoded
  // ConnectionAnswer to probe with.
  void ScanPort(const wire::Peerinfo& peer, base::Bytes answer);

  std::size_t runningScans() const { return running_.size(); }
  std::size_t waitingScans() const { return waiting_.size(); }
  const ScanStats& stats() const { return stats_; }
  // A scan of the peer with this virtual IP runs or waits for a slot.
  bool scanning(const std::string& ip) const;
  // A running scan of the peer with this virtual IP probes this target IP
  // (canonical text): an answer from there is one the scan looked for.
  bool probes(const std::string& ip, const std::string& target) const;

 private:
  struct Scan {
    wire::Peerinfo peer;
    base::Bytes answer;
    std::string key;  // peer IP + "scan" + UDPUrl
    HandshakeAddress handshake;
    base::WallTime startedWall{};
    ScanPhases phases;
    std::size_t phase = 0;
    bool planned = false;  // companions fetched, phases filled
    PhaseCounters counters;
    ScanTask tasks[2];                    // increasing, decreasing
    TaskEnd outcome = TaskEnd::kRunning;  // the best end of any task so far
  };

  bool refuse(const wire::Peerinfo& peer, const std::string& key);
  void launch(std::unique_ptr<Scan> scan);
  void startNextWaiting();
  void onCompanions(std::uint64_t id, base::Result<CompanionIPs> list);
  void startPhase(Scan& scan);
  void advance(std::uint64_t id);
  void finishScan(std::uint64_t id);
  void countOutcome(TaskEnd outcome);

  // The loop turn: ends tasks whose end came, sends one batch of probes.
  void armTurn();
  void turn();
  void checkEnds(Scan& scan);
  enum class Probe { kDone, kSocketFull, kTargetSpent };
  // Sends the task's next probe, or says why it cannot go this turn.
  Probe probe(Scan& scan, ScanTask& task, std::size_t& spent);
  void endTask(Scan& scan, ScanTask& task, TaskEnd why);
  bool stopped() const { return ctx_ && ctx_->cancelled(); }

  base::Scheduler& loop_;
  ScanHost& host_;
  ScanTables& tables_;
  ScanLimits limits_;
  ProbeBudget budget_;
  base::SourceRateLimiter perTarget_;
  std::shared_ptr<base::Context> ctx_;
  // scaningip for port scans: key -> start time, running and waiting scans.
  std::map<std::string, base::WallTime> scaningip_;
  std::map<std::uint64_t, std::unique_ptr<Scan>> running_;
  std::deque<std::unique_ptr<Scan>> waiting_;
  std::uint64_t nextId_ = 1;
  std::size_t roundRobin_ = 0;
  bool turnArmed_ = false;
  ScanStats stats_;
};

}  // namespace vez::nat
