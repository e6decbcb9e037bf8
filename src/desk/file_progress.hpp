// Progress records shown on both sides of a transfer, and the texts they carry:
// elapsed time, speed and remaining time.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/clock.hpp"

namespace vez::desk {

struct ProgressInfo {
  std::uint32_t Value = 0;  // bytes done
  std::uint32_t Max = 0;    // bytes in all
  std::string FileName;
  std::string Speed;
  std::string TotalTime;
  std::string EstimateTime;
};

nlohmann::json toJsonValue(const ProgressInfo& progress);

// "%02d:%02d:%02d" of whole seconds.
std::string fmtDuration(double seconds);

struct SpeedTexts {
  std::string Speed;         // "%.3f M/s"
  std::string EstimateTime;  // "预计 %s 内完成"
};

// Speed from bytes gained over elapsed, and the time the rest needs at that
// speed. A zero speed (no bytes, or no time passed) shows "--:--:--" as the
// remaining time instead of dividing by zero.
SpeedTexts speedTexts(std::uint64_t gainedBytes, base::Duration elapsed, std::uint64_t remainingBytes);

// "已用时" and the duration text of elapsed.
std::string elapsedText(base::Duration elapsed);

// The point of the last speed computation of one transfer; every tenth report
// measures from it and moves it on.
class SpeedMeter {
 public:
  static constexpr std::uint32_t kEvery = 10;

  void restart(base::TimePoint now, std::uint32_t value);
  // When n is a multiple of kEvery, fills record's Speed and EstimateTime from
  // the last point to (record.Value, now) and moves the point there;
  // otherwise copies the last texts into record.
  void update(std::uint32_t n, base::TimePoint now, ProgressInfo& record);

 private:
  base::TimePoint at_{};
  std::uint32_t value_ = 0;
  SpeedTexts last_;
};

}  // namespace vez::desk
