/*
 * Turns what a start command printed into either a process number or a short reason for a message
 * box. For a failed command, withoutExitStatus first takes off the runner's prefix and
 * failureReason then condenses the rest; startedProcessNumber reads the output of a command that
 * succeeded.
 */
#include "desk/start_output.hpp"

#include <cctype>
#include <cstring>
#include <deque>
#include <string_view>

namespace vez::desk {

namespace {

std::string trimmed(const std::string& text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The logger's date and time in front of a line; '0' stands for any digit.
constexpr std::string_view kStampPattern = "0000/00/00 00:00:00 ";
constexpr std::size_t kReasonLines = 4;

// Tests the shape only, not the values: "9999/99/99 99:99:99 " passes.
bool stamped(std::string_view line) {
  if (line.size() < kStampPattern.size()) return false;
  for (std::size_t i = 0; i < kStampPattern.size(); ++i) {
    bool ok = kStampPattern[i] == '0' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                      : line[i] == kStampPattern[i];
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string withoutExitStatus(const std::string& message) {
  if (!message.starts_with(kFailedStatus)) return message;
  // "exit status 1: no route" becomes "no route"; without ": " the message stays whole.
  auto colon = message.find(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

std::string failureReason(const std::string& output) {
  std::deque<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    // Must come before trimming: the pattern ends in a space, which trimming would take from a
    // line holding nothing but the stamp.
    if (stamped(line)) line.erase(0, kStampPattern.size());
    line = trimmed(line);
    if (line.empty()) continue;
    lines.push_back(std::move(line));
    // Keeps the newest lines: of six, the first two are dropped.
    if (lines.size() > kReasonLines) lines.pop_front();
  }
  std::string reason;
  for (const auto& line : lines) reason += (reason.empty() ? "" : "\n") + line;
  return reason;
}

std::optional<std::string> startedProcessNumber(const std::string& output, const std::string& group) {
  std::string text = trimmed(output);
  if (!text.ends_with(group)) return std::nullopt;
  auto start = text.find(kStartMarker);
  if (start == std::string::npos) return std::nullopt;
  start += std::strlen(kStartMarker);
  auto end = text.find(kGroupMarker, start);
  if (end == std::string::npos) return std::nullopt;
  // "start veznet service......4321,with group g1" gives "4321"; the text is not checked to be
  // digits.
  return text.substr(start, end - start);
}

}  // namespace vez::desk
