// The console progress line of a download or a publication, as text: the
// caller decides where it goes. On a terminal one line is redrawn in place
// (a 50-cell bar in colour, redrawn when the percentage changes); elsewhere
// (a log file, a pipe) a whole line is written at each tenth, so output never
// grows with the number of bytes.
#pragma once

#include <cstdint>
#include <string>

namespace vez::updatetools {

inline constexpr int kProgressBarCells = 50;

class ProgressLine {
 public:
  ProgressLine(std::string label, bool terminal);

  // A new transfer of total bytes; 0 when the length is not known.
  void start(std::uint64_t total);
  // The text to write now that done bytes in all have passed; empty when
  // nothing changed enough to be shown.
  std::string update(std::uint64_t done);
  // The text that ends the line (a line break after a drawn terminal line).
  std::string finish();

 private:
  std::int64_t stepOf(std::uint64_t done) const;
  std::string render(std::uint64_t done) const;

  std::string label_;
  bool terminal_;
  std::uint64_t total_ = 0;
  std::int64_t lastStep_ = -1;
};

// "512 B", "12.3 KiB", "4.0 MiB", "1.2 GiB".
std::string byteCountText(std::uint64_t bytes);

}  // namespace vez::updatetools
