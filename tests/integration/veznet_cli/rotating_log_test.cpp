/*
 * Checks how the log sink names, rotates, compresses and expires its files. The rotation tests
 * write lines of known length to a sink with a small size limit and call flushBackground before
 * they inspect the directory. Their fake clock starts at the present, so a backup dated 2000 is
 * old enough to expire.
 */
#include "platform/posix/rotating_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "program_dir.hpp"
#include "vez_test/fake_clock.hpp"

namespace vez::platform {
namespace {

using testing::TempDir;

// Returns a placeholder text when the file cannot be opened, so the caller's comparison fails
// visibly. gzread gives 0 at the end and -1 on an error; both end the loop.
std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // directory_iterator gives the entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RotatingLog, BackupNameCarriesLocalTimeWithMilliseconds) {
  const char* saved = std::getenv("TZ");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string old = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 1709647629 lies 50829 s after midnight UTC on 5 March 2024, which is 14 h, 7 min and 9 s.
  auto t = base::WallTime{} + std::chrono::seconds(1709647629) + std::chrono::milliseconds(123);
  EXPECT_EQ(RotatingFileSink::backupName("home", t), "home-2024-03-05T14-07-09.123.log");
  EXPECT_EQ(RotatingFileSink::backupName("home", t - std::chrono::milliseconds(123)),
            "home-2024-03-05T14-07-09.000.log");
  if (saved) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(RotatingLog, TruncatesRotatesCompressesAndExpires) {
  TempDir tmp;
  const std::string logDir = tmp / "log";
  ::mkdir(logDir.c_str(), 0777);
  testing::writeFile(logDir + "/g.log", "old content from the last run\n");
  // Backups beyond the retention, of this group and of another one.
  testing::writeFile(logDir + "/g-2000-01-01T00-00-00.000.log.gz", "x");
  testing::writeFile(logDir + "/other-2000-01-01T00-00-00.000.log.gz", "x");

  vez::testing::FakeClock clock;
  clock.setWall(std::chrono::system_clock::now());
  auto sink = RotatingFileSink::open(logDir, "g", clock, 1000);
  ASSERT_TRUE(sink) << sink.message();
  EXPECT_EQ(testing::readFile(logDir + "/g.log"), "");

  const std::string line(99, 'a');
  std::string all;
  for (int i = 0; i < 15; ++i) {
    // 95 letters, 4 digits and the newline make 100 bytes, so ten lines fill the limit of 1000
    // exactly and the eleventh forces the rotation. The last five lines stay in g.log.
    std::string text = line.substr(0, 95) + std::to_string(1000 + i) + "\n";
    (*sink)->write(text);
    all += text;
    if (i == 9) clock.advance(std::chrono::seconds(2));  // distinct backup names
  }
  (*sink)->flushBackground();

  auto names = listDir(logDir);
  std::vector<std::string> backups;
  // The g-2000 name would match too, so a count of one also shows that the expired backup is gone.
  const std::regex backupPattern(R"(g-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)");
  for (const auto& n : names) {
    if (std::regex_match(n, backupPattern)) backups.push_back(n);
  }
  ASSERT_EQ(backups.size(), 1u) << ::testing::PrintToString(names);
  EXPECT_FALSE(testing::fileExists(logDir + "/g-2000-01-01T00-00-00.000.log.gz"));
  EXPECT_TRUE(testing::fileExists(logDir + "/other-2000-01-01T00-00-00.000.log.gz"));
  // Nothing lost: the backup plus the live file hold every line in order.
  std::string rotated = gunzip(logDir + "/" + backups[0]);
  EXPECT_EQ(rotated.size(), 1000u);
  EXPECT_EQ(rotated + testing::readFile(logDir + "/g.log"), all);
}

TEST(RotatingLog, NoLineSplitAcrossFiles) {
  TempDir tmp;
  vez::testing::FakeClock clock;
  clock.setWall(std::chrono::system_clock::now());
  auto sink = RotatingFileSink::open(tmp.path(), "g", clock, 250);
  ASSERT_TRUE(sink);
  // Each line is 101 bytes: two make 202 and a third would make 303, past the limit of 250, so the
  // third goes whole into a new g.log.
  for (int i = 0; i < 3; ++i) (*sink)->write(std::string(100, 'b') + "\n");
  (*sink)->flushBackground();
  EXPECT_EQ(testing::readFile(tmp / "g.log"), std::string(100, 'b') + "\n");
}

}  // namespace
}  // namespace vez::platform
