// Collects the process logger's lines for the duration of a test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logger.hpp"

namespace vez::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { base::Logger::instance().setSink(sink_); }
  ~LogCapture() { base::Logger::instance().setSink(std::make_shared<base::StderrSink>()); }

  // Lines without the time prefix (first 20 characters) and trailing newline.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }

 private:
  struct Sink final : base::LogSink {
    void write(std::string_view line) override {
      std::lock_guard lock(mu);
      std::string text(line.substr(20));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(std::move(text));
    }
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace vez::testing
