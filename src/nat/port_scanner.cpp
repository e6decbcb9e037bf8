/*
 * Sends a peer's answer datagram to port after port of its likely addresses until a path opens,
 * the scan is cancelled, or time or ports run out. ScanPort launches a scan or queues it; launch
 * fetches companion addresses, and onCompanions plans the phases and starts the first. A repeating
 * turn on the loop then ends tasks, spends the probe budgets and advances scans whose two tasks
 * are done. Successes and cancellations are not delivered by call: they are read from the shared
 * tables. Callbacks carry a scan's id, not a pointer, because the scan may be gone when they run.
 */
#include "nat/port_scanner.hpp"

#include <fmt/chrono.h>

#include <algorithm>

#include "base/logger.hpp"

namespace vez::nat {

namespace {

bool natOrDebug() { return base::Logger::instance().natDebug() || base::Logger::instance().debug(); }

std::int64_t secondsSince(base::TimePoint start, base::TimePoint now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
}

// year-month-day hour:minute:second, month and day without leading zeros.
std::string startText(base::WallTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{}-{}-{} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

std::string joined(const std::vector<std::string>& items) {
  // One format call: g++ 12 at -O3 warns falsely (-Wrestrict) on "[" + string.
  return fmt::format("[{}]", fmt::join(items, " "));
}

// How good a task's end is for the scan as a whole; higher wins.
int endRank(TaskEnd why) {
  switch (why) {
    case TaskEnd::kSuccess:
      return 4;
    case TaskEnd::kCancelled:
      return 3;
    case TaskEnd::kTimeout:
      return 2;
    case TaskEnd::kRangeDone:
      return 1;
    case TaskEnd::kRunning:
      break;
  }
  return 0;
}

const char* endWords(TaskEnd why) {
  switch (why) {
    case TaskEnd::kTimeout:
      return "扫描超时结束";
    case TaskEnd::kCancelled:
      return "收到取消扫描通知，扫描结束";
    default:
      return "扫描结束";
  }
}

// One bucket per target IP of the running scans' phases; like the node's
// budget it banks at most kMaxTurnsBanked turns.
base::SourceRateLimiter targetBudget(const ScanLimits& limits) {
  // A limit of 0 or less still yields a working limiter; refuse is what keeps new scans out then.
  const int rate = std::max(1, limits.probesPerTargetPerSecond);
  // The 64-bit product avoids int overflow, and the floor of 1 keeps low rates usable: with 2
  // banked turns of 100 ms, a rate of 50 would give 10 tokens, while a rate of 2 would round down
  // to 0 and is raised to 1.
  const auto banked = static_cast<std::uint32_t>(
      std::max<std::int64_t>(1, std::int64_t{rate} * kMaxTurnsBanked * kProbeTurn.count() / 1000));
  const std::size_t targets = static_cast<std::size_t>(std::max(1, limits.maxScans)) * kMaxTargetsPerPhase;
  return base::SourceRateLimiter(targets, banked, base::tokenSpacing(static_cast<std::uint32_t>(rate)));
}

}  // namespace

PortScanner::PortScanner(base::Scheduler& loop, ScanHost& host, ScanTables& tables, ScanLimits limits)
    : loop_(loop),
      host_(host),
      tables_(tables),
      limits_(limits),
      budget_(limits.probesPerSecond),
      perTarget_(targetBudget(limits)) {}

void PortScanner::setLimits(ScanLimits limits) {
  // Running scans are not stopped: a lowered maxScans only holds back later launches. Both budgets
  // start anew, forgetting what was spent.
  limits_ = limits;
  budget_ = ProbeBudget(limits.probesPerSecond);
  perTarget_ = targetBudget(limits);
}

void PortScanner::ScanPort(const wire::Peerinfo& peer, base::Bytes answer) {
  if (peer.CanDirectConnect || host_.reachedDirectly(peer)) {
    // The record in the table counts too: a pair that met through its first
    // answers must not be scanned afterwards.
    if (natOrDebug()) base::logf("节点{}({})已经直连, 不需要重复扫描.\n", peer.IP, peer.UDPUrl);
    host_.answerDirectConnection(peer.UDPUrl);
    return;
  }
  // The public address is part of the key, so the same peer under a new address counts as a
  // different scan.
  const std::string key = peer.IP + "scan" + peer.UDPUrl;
  if (refuse(peer, key)) return;
  // Parsed before anything is recorded: an unreadable address must not leave a key in scaningip_
  // that would refuse later requests.
  auto handshake = parseHandshake(peer.UDPUrl);
  if (!handshake) {
    base::debugItems("no port scan of", peer.IP, ": unreadable public address", peer.UDPUrl);
    return;
  }
  auto scan = std::make_unique<Scan>();
  scan->peer = peer;
  scan->answer = std::move(answer);
  scan->key = key;
  scan->handshake = *handshake;
  scan->startedWall = loop_.clock().wallNow();
  // Set for queued scans too, so a repeat of a waiting request is refused and the duration logged
  // at the end includes the wait.
  scaningip_[key] = scan->startedWall;
  if (running_.size() < static_cast<std::size_t>(limits_.maxScans)) {
    launch(std::move(scan));
  } else {
    base::debugItems("port scan of", peer.IP, "waits:", running_.size(), "scans running");
    waiting_.push_back(std::move(scan));
  }
}

bool PortScanner::scanning(const std::string& ip) const {
  // Keys are the peer's IP, "scan" and its address: the first key at or after
  // the prefix tells.
  const std::string prefix = ip + "scan";
  // With "scan" in the prefix, an IP ending in .1 does not match the key of one ending in .12.
  auto it = scaningip_.lower_bound(prefix);
  return it != scaningip_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

bool PortScanner::probes(const std::string& ip, const std::string& target) const {
  for (const auto& [id, scan] : running_) {
    // Until the companion list has arrived there are no phases to search. Afterwards every phase
    // counts, not only the current one.
    if (scan->peer.IP != ip || !scan->planned) continue;
    for (const auto& phase : scan->phases) {
      if (std::find(phase.begin(), phase.end(), target) != phase.end()) return true;
    }
  }
  return false;
}

bool PortScanner::refuse(const wire::Peerinfo& peer, const std::string& key) {
  if (!budget_.enabled() || limits_.maxScans <= 0 || limits_.probesPerTargetPerSecond <= 0 || stopped()) {
    base::debugItems("port scanning is off: no scan of", peer.IP);
    return true;
  }
  auto held = scaningip_.find(key);
  if (held != scaningip_.end()) {
    if (natOrDebug()) {
      base::logf("有线程从{}开始，正对{}({})进行端口扫描中......., 不重复扫描.\n", startText(held->second),
                 peer.IP, peer.UDPUrl);
    }
    return true;
  }
  // The queue limit matters only while all running places are taken; with a free place the scan is
  // launched without waiting.
  if (running_.size() >= static_cast<std::size_t>(limits_.maxScans) && waiting_.size() >= kMaxWaitingScans) {
    base::logItems("port scan of", peer.IP, "refused:", waiting_.size(), "scans already waiting");
    return true;
  }
  return false;
}

void PortScanner::launch(std::unique_ptr<Scan> scan) {
  const std::uint64_t id = nextId_++;
  // The Scan stays at its heap address when the unique_ptr moves into the map, so this reference
  // remains valid.
  Scan& s = *scan;
  running_[id] = std::move(scan);
  ++stats_.started;
  // A success or cancellation left from an earlier scan would make checkEnds end this one on its
  // first turn.
  tables_.forgetSuccess(s.peer.IP);
  tables_.uncancel(s.peer.IP);
  host_.notifyReplyScan(s.peer, true);
  // The scan is already in running_, so onCompanions finds it however soon the list arrives.
  host_.fetchCompanions(s.handshake.ip,
                        [this, id](base::Result<CompanionIPs> list) { onCompanions(id, std::move(list)); });
}

void PortScanner::startNextWaiting() {
  // Loops until the free places are filled, since a scan skipped below takes none.
  while (!waiting_.empty() && running_.size() < static_cast<std::size_t>(limits_.maxScans)) {
    auto scan = std::move(waiting_.front());
    waiting_.pop_front();
    // The peer may have been reached while its scan waited; dropping the key allows a later
    // request.
    if (host_.reachedDirectly(scan->peer) || stopped()) {
      scaningip_.erase(scan->key);
      continue;
    }
    launch(std::move(scan));
  }
}

void PortScanner::onCompanions(std::uint64_t id, base::Result<CompanionIPs> list) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  Scan& s = *it->second;
  // A failed fetch does not end the scan: the phases are then planned from the remaining addresses
  // alone.
  const CompanionIPs companions = list.ok() ? std::move(*list) : CompanionIPs{};
  s.phases = planPhases(s.handshake.ip, companions, s.peer.StunHost, host_.ownAddresses());
  // From here on turn and probes may use this scan's phases and tasks.
  s.planned = true;
  if (natOrDebug()) {
    base::logItems(s.peer.IP, listName(ScanClass::kHandshake), s.peer.UDPUrl);
    base::logItems(s.peer.IP, listName(ScanClass::kPrecise), joined(s.phases[1]));
    base::logItems(s.peer.IP, listName(ScanClass::kPossible), joined(s.phases[2]));
  }
  s.phase = 0;
  startPhase(s);
  advance(id);
}

void PortScanner::startPhase(Scan& s) {
  const auto now = loop_.clock().now();
  const auto& targets = s.phases[s.phase];
  // Both tasks draw on these counters when they begin a pass, so each phase starts them afresh.
  s.counters = {};
  // The tasks split the ports around the handshake port: for 4000, the rising one is given 4001
  // and the falling one 4000. Being new for each phase, they also get a new start time, so a
  // timeout ends a phase and not the whole scan.
  s.tasks[0] = ScanTask(true, s.handshake.port + 1, targets, now);
  s.tasks[1] = ScanTask(false, s.handshake.port, targets, now);
  if (targets.empty()) return;
  const char* name = scanName(static_cast<ScanClass>(s.phase));
  for (const ScanTask& task : s.tasks) {
    host_.notifyReplyScan(s.peer, true);
    if (!natOrDebug()) continue;
    for (const auto& t : targets) {
      if (task.up()) {
        base::logf("开始对{}{}({})进行递增端口扫描......\n", s.peer.IP, name, t);
      } else {
        base::logf("开始对{}{}({})进行递减端口扫描......\n", s.peer.IP, name, t);
      }
    }
  }
}

// Moves a scan whose phase has ended on to the next phase, or ends it.
void PortScanner::advance(std::uint64_t id) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  Scan& s = *it->second;
  // A loop, since a phase just started may have nothing running; the next one then follows in the
  // same call.
  while (!s.tasks[0].running() && !s.tasks[1].running()) {
    // A success does not skip the remaining phases here. The next phase starts, and checkEnds ends
    // its tasks on the following turn while the table still holds the success.
    if (++s.phase >= kScanClasses || stopped()) {
      // This destroys the scan behind s, so s must not be used afterwards.
      finishScan(id);
      return;
    }
    startPhase(s);
  }
  armTurn();
}

void PortScanner::finishScan(std::uint64_t id) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  // Taken out of the map before the erase, because the key, peer and outcome are still needed
  // below.
  std::unique_ptr<Scan> scan = std::move(it->second);
  running_.erase(it);
  auto started = scaningip_.find(scan->key);
  const auto seconds =
      started == scaningip_.end()
          ? 0
          : std::chrono::duration_cast<std::chrono::seconds>(loop_.clock().wallNow() - started->second)
                .count();
  scaningip_.erase(scan->key);
  countOutcome(scan->outcome);
  host_.notifyReplyScan(scan->peer, false);
  if (natOrDebug())
    base::logf("对{}({})的端口扫描结束,共耗时: {}s.\n", scan->peer.IP, scan->peer.UDPUrl, seconds);
  // Comes last, when the place in running_ and the key are both free.
  startNextWaiting();
}

void PortScanner::countOutcome(TaskEnd outcome) {
  switch (outcome) {
    case TaskEnd::kSuccess:
      ++stats_.succeeded;
      break;
    case TaskEnd::kCancelled:
      ++stats_.cancelled;
      break;
    case TaskEnd::kTimeout:
      ++stats_.timedOut;
      break;
    case TaskEnd::kRangeDone:
    case TaskEnd::kRunning:  // phases without targets: nothing left to try
      ++stats_.exhausted;
      break;
  }
}

void PortScanner::armTurn() {
  // advance calls this for each scan it leaves running; the flag keeps that to a single pending
  // timer.
  if (turnArmed_ || running_.empty()) return;
  turnArmed_ = true;
  loop_.after(kProbeTurn, [this] {
    // Cleared before turn, which arms the next timer at its end; with the flag still set, turns
    // would stop.
    turnArmed_ = false;
    turn();
  });
}

void PortScanner::turn() {
  if (stopped()) {
    // Everything is dropped without finishScan, so no outcome is counted, no notice goes to the
    // peers and no further turn is armed.
    running_.clear();
    waiting_.clear();
    scaningip_.clear();
    return;
  }
  // The raw pointers hold for the probing below because scans are finished and launched only in
  // the advance calls after it.
  std::vector<std::pair<Scan*, ScanTask*>> live;
  for (auto& [id, scan] : running_) {
    if (!scan->planned) continue;
    checkEnds(*scan);
    for (ScanTask& task : scan->tasks) {
      if (task.running()) live.emplace_back(scan.get(), &task);
    }
  }
  std::size_t allowed = budget_.available(loop_.clock().now());
  std::size_t spent = 0;
  // Round robin over the live tasks, one probe each per round, so no scan
  // takes the whole budget; a full socket ends the batch.
  bool progress = true;
  while (spent < allowed && progress && !live.empty()) {
    progress = false;
    for (std::size_t i = 0; i < live.size() && spent < allowed; ++i) {
      // The starting point shifts by one each round: with 3 live tasks and roundRobin_ at 1, the
      // order is 1, 2, 0, and the next round begins at 2.
      auto [scan, task] = live[(roundRobin_ + i) % live.size()];
      // The task may have ended in an earlier round of this same batch.
      if (!task->running()) continue;
      const Probe done = probe(*scan, *task, spent);
      if (done == Probe::kSocketFull) {
        // Lowering the allowance to what was spent ends the outer loop as well.
        allowed = spent;
        break;
      }
      // A task held back by its target's budget is no progress, so a round in which all are held
      // back ends the batch instead of spinning.
      progress = progress || done == Probe::kDone;
    }
    ++roundRobin_;
  }
  budget_.spend(spent);
  // The ids are copied first because advance can erase finished scans and launch waiting ones,
  // changing running_ during the walk.
  std::vector<std::uint64_t> ids;
  for (const auto& entry : running_) ids.push_back(entry.first);
  for (auto id : ids) advance(id);
  armTurn();
}

void PortScanner::checkEnds(Scan& s) {
  const auto now = loop_.clock().now();
  for (ScanTask& task : s.tasks) {
    if (!task.running()) continue;
    // The first match wins: if several hold at once, a timeout goes before a cancellation, and
    // that before a success.
    if (task.timedOut(now)) {
      endTask(s, task, TaskEnd::kTimeout);
    } else if (tables_.cancelled(s.peer.IP)) {
      endTask(s, task, TaskEnd::kCancelled);
    } else if (tables_.success(s.peer.IP) != nullptr) {
      endTask(s, task, TaskEnd::kSuccess);
    }
  }
}

PortScanner::Probe PortScanner::probe(Scan& s, ScanTask& task, std::size_t& spent) {
  if (task.betweenPasses()) {
    if (tables_.success(s.peer.IP) != nullptr) {
      endTask(s, task, TaskEnd::kSuccess);
      return Probe::kDone;
    }
    // False means no ports are left for this task in the current phase.
    if (!task.beginPass(s.counters)) {
      endTask(s, task, TaskEnd::kRangeDone);
      return Probe::kDone;
    }
  }
  // The task waits on this very target: a later turn goes on where it stopped.
  if (!perTarget_.admit(task.targetIP(), loop_.clock().now())) return Probe::kTargetSpent;
  const std::string address = task.probeAddress();
  auto sent = host_.sendScanDatagram(s.answer, address);
  if (!sent && sent.error().kind == base::ErrorKind::kWouldBlock) return Probe::kSocketFull;  // next turn
  // Failed sends count too, so a failing address cannot keep a batch going without limit.
  ++spent;
  ++stats_.probes;
  // A send that is not permitted gives up this target at once; other errors keep it until
  // failedAttempt says to move on.
  if (sent) {
    task.nextTarget();
  } else if (sent.error().kind == base::ErrorKind::kNotPermitted || task.failedAttempt()) {
    base::logItems("scan send to", address, "failed:", sent.message());
    task.nextTarget();
  } else {
    base::logItems("scan send to", address, "failed:", sent.message());  // tried again in the next round
  }
  if (task.betweenPasses())
    base::debugItems("Scan port:", s.handshake.ip, ":", task.lastPort(), "/", task.lastPort());
  return Probe::kDone;
}

void PortScanner::endTask(Scan& s, ScanTask& task, TaskEnd why) {
  task.finish(why);
  // The best end over all tasks and phases is kept: a timeout (2) followed by a success (4) gives
  // success, and a later finished range (1) does not change it.
  if (endRank(why) > endRank(s.outcome)) s.outcome = why;
  // The rest only writes log lines; state changes belong above this return.
  if (!natOrDebug()) return;
  const auto now = loop_.clock().now();
  const char* name = scanName(static_cast<ScanClass>(s.phase));
  const auto seconds = secondsSince(task.started(), now);
  if (why == TaskEnd::kSuccess) {
    const std::string* at = tables_.success(s.peer.IP);
    base::logItems(host_.ownVirtualIP(), "<--->", s.peer.IP, "(", at ? *at : "", ")穿越NAT成功，扫描结束");
  }
  for (const auto& t : s.phases[s.phase]) {
    base::logf("{}{}({}:{} {} to {}), {}, 耗时：{}秒\n", s.peer.IP, name, t, task.startPort(),
               task.up() ? "up" : "down", task.lastPort(), endWords(why), seconds);
  }
  if (why == TaskEnd::kSuccess) {
    base::debugf("chan id:{},receive peer pulse message from {}/{},can direct connect:{} \n",
                 host_.scanChanId(), s.peer.IP, s.peer.UDPUrl, s.peer.CanDirectConnect);
  }
}

}  // namespace vez::nat
