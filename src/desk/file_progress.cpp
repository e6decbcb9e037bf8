/*
 * Turns byte counts and times into the speed and duration texts of a progress record. A SpeedMeter
 * needs restart before a transfer's first report, then update for each report and finish at the
 * end; both measure against the point that restart stored.
 */
#include "desk/file_progress.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vez::desk {

namespace {
constexpr double kMiB = 1'048'576.0;
constexpr const char* kUnknownDuration = "--:--:--";
}  // namespace

nlohmann::json toJsonValue(const ProgressInfo& p) {
  return {{"Value", p.Value},         {"Max", p.Max},
          {"FileName", p.FileName},   {"Speed", p.Speed},
          {"TotalTime", p.TotalTime}, {"EstimateTime", p.EstimateTime}};
}

std::string fmtDuration(double seconds) {
  // Fractions are cut off and negative values become 0: 3725.9 gives "01:02:05".
  auto s = seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
  return fmt::format("{:02d}:{:02d}:{:02d}", s / 3600, (s % 3600) / 60, s % 60);
}

SpeedTexts speedTexts(std::uint64_t gainedBytes, base::Duration elapsed, std::uint64_t remainingBytes) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  double speed = seconds > 0 ? static_cast<double>(gainedBytes) / kMiB / seconds : 0.0;
  SpeedTexts out;
  out.Speed = fmt::format("{:.3f} M/s", speed);
  std::string left = kUnknownDuration;
  if (speed > 0) {
    double rest = static_cast<double>(remainingBytes) / kMiB / speed;
    // With 1 MiB left at 4 M/s, 0.25 s is rounded up and shows "00:00:01".
    left = fmtDuration(remainingBytes > 0 ? std::max(1.0, std::ceil(rest)) : 0.0);
  }
  out.EstimateTime = fmt::format("预计 {} 内完成", left);
  return out;
}

std::string elapsedText(base::Duration elapsed) {
  return "已用时" + fmtDuration(std::chrono::duration<double>(elapsed).count());
}

void SpeedMeter::restart(base::TimePoint now, std::uint64_t measured) {
  start_ = {now, measured};
  samples_.clear();
  // Clears the old texts, so the previous transfer's speed is not copied into new records.
  last_ = {};
}

void SpeedMeter::update(std::uint32_t n, base::TimePoint now, std::uint64_t measured, ProgressInfo& record) {
  if (samples_.empty() || now - samples_.back().at >= kSampleSpacing) {
    samples_.push_back({now, measured});
    if (samples_.size() > kMaxSamples) samples_.pop_front();
  }
  if (n % kEvery == 0) {
    // Samples run from oldest to newest. At 2.5 s, with samples at 1.4, 1.5 and 1.6 s, the loop
    // stops at 1.6 and measures from 1.5.
    Point from = start_;
    for (const auto& p : samples_) {
      if (now - p.at < kWindow) break;
      from = p;
    }
    // Out-of-order reports can carry a smaller value than an earlier point.
    std::uint64_t gained = measured > from.measured ? measured - from.measured : 0;
    std::uint64_t remaining = record.Max > record.Value ? record.Max - record.Value : 0;
    last_ = speedTexts(gained, now - from.at, remaining);
  }
  record.Speed = last_.Speed;
  record.EstimateTime = last_.EstimateTime;
}

void SpeedMeter::finish(base::TimePoint now, std::uint64_t measured, ProgressInfo& record) const {
  // Measures from the start, not the window, so Speed is the average of the whole transfer.
  std::uint64_t gained = measured > start_.measured ? measured - start_.measured : 0;
  // Nothing crossed the network (all of it was on disk already): no speed to tell.
  record.Speed = gained > 0 ? speedTexts(gained, now - start_.at, 0).Speed : std::string();
  record.TotalTime = elapsedText(now - start_.at);
  record.EstimateTime.clear();
}

}  // namespace vez::desk
