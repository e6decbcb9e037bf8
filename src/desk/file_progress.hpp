// Progress records shown on both sides of a transfer, and the texts they carry:
// elapsed time, speed and remaining time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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
// remaining time instead of dividing by zero; while bytes remain, the time is
// rounded up, so it never reads 00:00:00 before the end.
SpeedTexts speedTexts(std::uint64_t gainedBytes, base::Duration elapsed, std::uint64_t remainingBytes);

// "已用时" and the duration text of elapsed.
std::string elapsedText(base::Duration elapsed);

// Speed and remaining time of one transfer. Answers come in bursts (a batch
// of checked slices, reports that queued behind each other), so every tenth
// report measures over a window of at least kWindow back, never just since
// the tenth report before. "measured" counts only the bytes that crossed the
// network: slices found on disk on resumption take no time.
class SpeedMeter {
 public:
  static constexpr std::uint32_t kEvery = 10;
  static constexpr base::Duration kWindow = std::chrono::seconds(1);
  // Points kept to measure from: one per kSampleSpacing at most, so
  // kMaxSamples of them reach well over kWindow back.
  static constexpr base::Duration kSampleSpacing = std::chrono::milliseconds(100);
  static constexpr std::size_t kMaxSamples = 32;

  void restart(base::TimePoint now, std::uint64_t measured);
  // When n is a multiple of kEvery, fills record's Speed and EstimateTime
  // (over the newest point at least kWindow old, or since the start when the
  // transfer is younger) and keeps them; otherwise copies the last texts.
  void update(std::uint32_t n, base::TimePoint now, std::uint64_t measured, ProgressInfo& record);
  // The texts of a finished transfer: the average speed and the total time
  // since restart; no remaining time.
  void finish(base::TimePoint now, std::uint64_t measured, ProgressInfo& record) const;

 private:
  struct Point {
    base::TimePoint at;
    std::uint64_t measured;
  };
  Point start_{};
  std::deque<Point> samples_;
  SpeedTexts last_;
};

}  // namespace vez::desk
