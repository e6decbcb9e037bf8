#include "updatetools/progress_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vez::updatetools {
namespace {

// Feeds done counts and keeps every text the line asked to write.
std::vector<std::string> shown(ProgressLine& line, std::uint64_t total,
                               const std::vector<std::uint64_t>& done) {
  std::vector<std::string> out;
  line.start(total);
  for (auto d : done)
    if (auto text = line.update(d); !text.empty()) out.push_back(text);
  return out;
}

TEST(ProgressLine, PlainOutputIsOneWholeLinePerTenth) {
  ProgressLine line("downloading...", false);
  auto out = shown(line, 100, {0, 5, 10, 55, 56, 99, 100, 100});
  const std::vector<std::string> want = {
      "downloading...(0%) 0 B of 100 B\n",     "downloading...(10%) 10 B of 100 B\n",
      "downloading...(55%) 55 B of 100 B\n",   "downloading...(99%) 99 B of 100 B\n",
      "downloading...(100%) 100 B of 100 B\n",
  };
  EXPECT_EQ(out, want);
  EXPECT_EQ(line.finish(), "");
}

TEST(ProgressLine, TerminalRedrawsOneLineInPlaceWithABar) {
  ProgressLine line("downloading...", true);
  auto out = shown(line, 100, {50, 50, 100});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "\rdownloading...(50%) [\x1b[32m" + std::string(25, '=') + ">\x1b[0m" +
                        std::string(24, ' ') + "] 50 B/100 B");
  EXPECT_EQ(out[1], "\rdownloading...(100%) [\x1b[32m" + std::string(50, '=') + "\x1b[0m] 100 B/100 B");
  EXPECT_EQ(line.finish(), "\n");
  EXPECT_EQ(line.finish(), "") << "a line already ended is not ended twice";
}

// However the bytes arrive, output is bounded by the steps, never by bytes.
TEST(ProgressLine, OutputDoesNotGrowWithTheByteCount) {
  struct Case {
    bool terminal;
    std::uint64_t total;
    std::size_t most;
  };
  const Case cases[] = {{true, 1 << 20, 101}, {false, 1 << 20, 11}, {true, 0, 2}, {false, 0, 1}};
  for (const auto& c : cases) {
    ProgressLine line("x", c.terminal);
    line.start(c.total);
    std::size_t writes = 0;
    for (std::uint64_t done = 0; done <= (1 << 20); done += 7) writes += !line.update(done).empty();
    EXPECT_LE(writes, c.most) << "terminal " << c.terminal << " total " << c.total;
    EXPECT_GE(writes, 1u);
  }
}

TEST(ProgressLine, UnknownLengthShowsTheBytesSoFar) {
  ProgressLine plain("downloading...", false);
  EXPECT_EQ(shown(plain, 0, {0, 1 << 20, 16 << 20}),
            (std::vector<std::string>{"downloading... 0 B\n", "downloading... 16.0 MiB\n"}));
  ProgressLine terminal("downloading...", true);
  EXPECT_EQ(shown(terminal, 0, {3 << 20}), (std::vector<std::string>{"\rdownloading... 3.0 MiB"}));
}

TEST(ProgressLine, MoreThanAnnouncedIsShownAsFull) {
  ProgressLine line("p", false);
  EXPECT_EQ(shown(line, 10, {20}), (std::vector<std::string>{"p(100%) 20 B of 10 B\n"}));
}

TEST(ByteCountText, PicksTheLargestFittingUnit) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},         {1024, "1.0 KiB"},       {1536, "1.5 KiB"},
      {1 << 20, "1.0 MiB"}, {40'000'000, "38.1 MiB"}, {5ull << 30, "5.0 GiB"}, {3ull << 50, "3072.0 TiB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(byteCountText(bytes), want) << bytes;
}

}  // namespace
}  // namespace vez::updatetools
