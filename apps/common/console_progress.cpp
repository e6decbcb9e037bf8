/*
 * Draws a transfer's progress on a stdio stream: each public call takes the mutex, brings the byte
 * count up to date and writes the text the progress line returns for it.
 */
#include "apps/common/console_progress.hpp"

#include <unistd.h>

namespace vez::common {

bool isTerminal(std::FILE* out) { return ::isatty(::fileno(out)) == 1; }

ConsoleProgress::ConsoleProgress(std::FILE* out) : out_(out), line_("downloading...", isTerminal(out)) {}

void ConsoleProgress::put(const std::string& text) {
  // Nothing to draw, so the stream is not flushed either.
  if (text.empty()) return;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void ConsoleProgress::start(std::uint64_t total) {
  std::lock_guard lock(mutex_);
  done_ = 0;
  line_.start(total);
  put(line_.update(0));
}

void ConsoleProgress::advance(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  done_ += bytes;
  put(line_.update(done_));
}

void ConsoleProgress::finish() {
  std::lock_guard lock(mutex_);
  put(line_.finish());
}

}  // namespace vez::common
