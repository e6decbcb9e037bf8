/*
 * Steps one scan direction through ports and targets. beginPass turns the shared phase counters
 * into the next port and returns to the first target. probeAddress then names the probe at the
 * current index, which must still be below the target count.
 */
#include "nat/scan_task.hpp"

namespace vez::nat {

std::uint16_t wrapPort(std::int64_t port) {
  constexpr std::int64_t kTop = 65535;
  // The second modulo lifts a negative remainder: port 0 gives -1, then 65534, and ends as 65535.
  port = ((port - 1) % kTop + kTop) % kTop + 1;
  return static_cast<std::uint16_t>(port);
}

ScanTask::ScanTask(bool up, std::int32_t startPort, const std::vector<std::string>& targets,
                   base::TimePoint now)
    : up_(up),
      start_(startPort),
      port_(wrapPort(startPort)),
      targets_(&targets),
      target_(targets.size()),
      started_(now) {
  if (targets.empty()) end_ = TaskEnd::kRangeDone;
}

bool ScanTask::beginPass(PhaseCounters& counters) {
  if (counters.up + counters.down > kScanRange) {
    end_ = TaskEnd::kRangeDone;
    return false;
  }
  std::uint32_t& own = up_ ? counters.up : counters.down;
  // Read before the increment, so a counter at 0 probes the start port itself.
  const std::int64_t offset = own;
  ++own;
  port_ = wrapPort(up_ ? start_ + offset : start_ - offset);
  target_ = 0;
  attempts_ = 0;
  return true;
}

std::string ScanTask::probeAddress() const {
  const std::string& ip = (*targets_)[target_];
  const bool v6 = ip.find(':') != std::string::npos;
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port_);
}

}  // namespace vez::nat
