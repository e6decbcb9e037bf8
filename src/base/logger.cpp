/*
 * Turns a text into one stamped, newline-ended line and hands it to the current sink in a single
 * write() call. The shared instance is built on first use with a standard-error sink, so lines
 * have somewhere to go before setSink() is called.
 */
#include "base/logger.hpp"

#include <cstdio>
#include <ctime>

namespace vez::base {

void StderrSink::write(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

Logger::Logger() : sink_(std::make_shared<StderrSink>()) {}

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

std::string Logger::prefix(WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void Logger::line(std::string_view text) {
  std::string out = prefix(std::chrono::system_clock::now());
  out += text;
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  // The local shared_ptr keeps this sink alive through write(), even if setSink() installs another
  // meanwhile.
  auto sink = std::atomic_load(&sink_);
  if (sink) sink->write(out);
}

}  // namespace vez::base
