// One direction of one scan phase: from a start port upwards or downwards,
// one port per pass, every target of the phase per port. The two tasks of a
// phase share their counters, so together they probe N, N+1, N-1, N+2, ...
// A task never sends by itself: the scanner hands it probes from the budget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.hpp"

namespace vez::nat {

// Protocol values: a task ends after this long, or once the two counters
// together passed the whole port range; a failing address is tried this often.
inline constexpr std::chrono::seconds kScanTaskTimeLimit{300};
inline constexpr std::uint32_t kScanRange = 65536;
inline constexpr int kMaxSendAttempts = 6;

struct PhaseCounters {
  std::uint32_t up = 0;
  std::uint32_t down = 0;
};

// Ports wrap past 65535 to 1 and below 1 to 65535; port 0 is never used.
std::uint16_t wrapPort(std::int64_t port);

enum class TaskEnd { kRunning, kTimeout, kCancelled, kRangeDone, kSuccess };

class ScanTask {
 public:
  ScanTask() = default;
  ScanTask(bool up, std::int32_t startPort, const std::vector<std::string>& targets, base::TimePoint now);

  bool up() const { return up_; }
  bool running() const { return end_ == TaskEnd::kRunning; }
  TaskEnd end() const { return end_; }
  void finish(TaskEnd why) { end_ = why; }
  bool timedOut(base::TimePoint now) const { return now - started_ > kScanTaskTimeLimit; }
  base::TimePoint started() const { return started_; }
  std::int32_t startPort() const { return start_; }
  std::uint16_t lastPort() const { return port_; }

  // Between passes: the next pass may begin.
  bool betweenPasses() const { return target_ >= targets_->size(); }
  // Begins the next pass; false (and the task ends) once the range is done.
  bool beginPass(PhaseCounters& counters);
  // The address of the next probe of this pass, and its IP alone.
  std::string probeAddress() const;
  const std::string& targetIP() const { return (*targets_)[target_]; }
  // The probe went out (or was refused for good): on to the next target.
  void nextTarget() {
    ++target_;
    attempts_ = 0;
  }
  // A failed attempt; true when the address has had all its attempts.
  bool failedAttempt() { return ++attempts_ >= kMaxSendAttempts; }

 private:
  bool up_ = true;
  std::int32_t start_ = 0;  // N + 1 may be 65536: the first up probe wraps to 1
  std::uint16_t port_ = 0;
  const std::vector<std::string>* targets_ = nullptr;  // owned by the scan, outlives the task
  std::size_t target_ = 0;
  int attempts_ = 0;
  base::TimePoint started_{};
  TaskEnd end_ = TaskEnd::kRunning;
};

}  // namespace vez::nat
