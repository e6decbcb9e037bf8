/*
 * Turns byte counts into progress text and holds back calls that would show nothing new. Call
 * start for each transfer, update as bytes pass and finish at the end. update maps the count to a
 * step through stepOf and renders only when that step exceeds lastStep_, the state all three
 * share.
 */
#include "updatetools/progress_line.hpp"

#include <algorithm>
#include <cstdio>

namespace vez::updatetools {

namespace {

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kReset = "\x1b[0m";
// Without a known length the line moves on by whole amounts instead.
constexpr std::uint64_t kTerminalStepBytes = 1 << 20;
constexpr std::uint64_t kPlainStepBytes = 16 << 20;
constexpr int kPlainStepPercent = 10;

// Rounds down, so 999 of 1000 is 99, and clamps done so that the result stays within 100.
int percentOf(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
}

// Divides by total, so total must not be zero; render returns before calling this in that case.
// Half done gives 25 '=', one '>' and 24 blanks; a full bar has no '>', and the max keeps the
// blank count from becoming -1.
std::string bar(std::uint64_t done, std::uint64_t total) {
  const auto filled = static_cast<int>(std::min<std::uint64_t>(done, total) * kProgressBarCells / total);
  std::string out = "[";
  out += kGreen;
  out.append(static_cast<std::size_t>(filled), '=');
  if (filled < kProgressBarCells) out += '>';
  out += kReset;
  out.append(static_cast<std::size_t>(std::max(0, kProgressBarCells - filled - 1)), ' ');
  out += "]";
  return out;
}

}  // namespace

std::string byteCountText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

ProgressLine::ProgressLine(std::string label, bool terminal)
    : label_(std::move(label)), terminal_(terminal) {}

void ProgressLine::start(std::uint64_t total) {
  total_ = total;
  // Below every real step, so the first update draws even at zero bytes.
  lastStep_ = -1;
}

// With a known total, 37% is step 37 on a terminal and step 3 elsewhere.
std::int64_t ProgressLine::stepOf(std::uint64_t done) const {
  if (total_ == 0)
    return static_cast<std::int64_t>(done / (terminal_ ? kTerminalStepBytes : kPlainStepBytes));
  const int percent = percentOf(done, total_);
  return terminal_ ? percent : percent / kPlainStepPercent;
}

std::string ProgressLine::update(std::uint64_t done) {
  const std::int64_t step = stepOf(done);
  if (step <= lastStep_) return {};
  lastStep_ = step;
  return render(done);
}

std::string ProgressLine::finish() {
  const bool drawn = lastStep_ >= 0;
  lastStep_ = -1;
  // Off a terminal, render has already ended each line itself.
  return terminal_ && drawn ? "\n" : "";
}

std::string ProgressLine::render(std::uint64_t done) const {
  std::string out = terminal_ ? "\r" + label_ : label_;
  if (total_ == 0) return out + " " + byteCountText(done) + (terminal_ ? "" : "\n");
  out += "(" + std::to_string(percentOf(done, total_)) + "%) ";
  if (terminal_) return out + bar(done, total_) + " " + byteCountText(done) + "/" + byteCountText(total_);
  return out + byteCountText(done) + " of " + byteCountText(total_) + "\n";
}

}  // namespace vez::updatetools
