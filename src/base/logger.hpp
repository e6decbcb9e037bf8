// The process-wide line logger. Every line starts with the local time as
// "YYYY/MM/DD HH:MM:SS "; lines built from several items join them with single
// spaces. Debug and NAT-debug lines are written only when their switch is on.
// The sink is installed once at start-up, before other threads exist; sinks
// are thread-safe. Never pass the network key or a private key to a log call.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace vez::base {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One complete line, prefix included, ending in "\n". Must be thread-safe.
  virtual void write(std::string_view line) = 0;
};

// Writes to standard error (used before the daemon sets up its log file).
class StderrSink final : public LogSink {
 public:
  void write(std::string_view line) override;
};

// Discards everything ("-log=false").
class NullSink final : public LogSink {
 public:
  void write(std::string_view) override {}
};

class Logger {
 public:
  static Logger& instance();

  void setSink(std::shared_ptr<LogSink> sink) { std::atomic_store(&sink_, std::move(sink)); }
  void setDebug(bool on) { debug_.store(on); }
  void setNatDebug(bool on) { natDebug_.store(on); }
  bool debug() const { return debug_.load(); }
  bool natDebug() const { return natDebug_.load(); }

  // Writes prefix + text, adding "\n" unless text already ends with one.
  void line(std::string_view text);

  static std::string prefix(WallTime t);

 private:
  Logger();
  std::shared_ptr<LogSink> sink_;
  std::atomic<bool> debug_{false};
  std::atomic<bool> natDebug_{false};
};

namespace detail {
template <class T>
void appendItem(std::string& out, const T& item) {
  if (!out.empty()) out.push_back(' ');
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(item);
  } else {
    out += fmt::format("{}", item);
  }
}
}  // namespace detail

// logItems("ProgramID=", id): items joined by single spaces.
template <class... Items>
void logItems(const Items&... items) {
  std::string out;
  (detail::appendItem(out, items), ...);
  Logger::instance().line(out);
}

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  Logger::instance().line(fmt::format(f, std::forward<Args>(args)...));
}

template <class... Items>
void debugItems(const Items&... items) {
  if (Logger::instance().debug()) logItems(items...);
}

template <class... Args>
void debugf(fmt::format_string<Args...> f, Args&&... args) {
  if (Logger::instance().debug()) logf(f, std::forward<Args>(args)...);
}

template <class... Items>
void natItems(const Items&... items) {
  if (Logger::instance().natDebug()) logItems(items...);
}

template <class... Args>
void natf(fmt::format_string<Args...> f, Args&&... args) {
  if (Logger::instance().natDebug()) logf(f, std::forward<Args>(args)...);
}

}  // namespace vez::base
