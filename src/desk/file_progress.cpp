#include "desk/file_progress.hpp"

#include <fmt/format.h>

#include <chrono>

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
  auto s = seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
  return fmt::format("{:02d}:{:02d}:{:02d}", s / 3600, (s % 3600) / 60, s % 60);
}

SpeedTexts speedTexts(std::uint64_t gainedBytes, base::Duration elapsed, std::uint64_t remainingBytes) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  double speed = seconds > 0 ? static_cast<double>(gainedBytes) / kMiB / seconds : 0.0;
  SpeedTexts out;
  out.Speed = fmt::format("{:.3f} M/s", speed);
  std::string left =
      speed > 0 ? fmtDuration(static_cast<double>(remainingBytes) / kMiB / speed) : kUnknownDuration;
  out.EstimateTime = fmt::format("预计 {} 内完成", left);
  return out;
}

std::string elapsedText(base::Duration elapsed) {
  return "已用时" + fmtDuration(std::chrono::duration<double>(elapsed).count());
}

void SpeedMeter::restart(base::TimePoint now, std::uint32_t value) {
  at_ = now;
  value_ = value;
  last_ = {};
}

void SpeedMeter::update(std::uint32_t n, base::TimePoint now, ProgressInfo& record) {
  if (n % kEvery == 0) {
    // Out-of-order reports can carry a smaller value than the last point.
    std::uint64_t gained = record.Value > value_ ? record.Value - value_ : 0;
    std::uint64_t remaining = record.Max > record.Value ? record.Max - record.Value : 0;
    last_ = speedTexts(gained, now - at_, remaining);
    at_ = now;
    value_ = record.Value;
  }
  record.Speed = last_.Speed;
  record.EstimateTime = last_.EstimateTime;
}

}  // namespace vez::desk
