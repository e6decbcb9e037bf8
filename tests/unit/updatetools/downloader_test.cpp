/*
 * Checks how a file is split into ranges, fetched, resumed and put together, with the HTTP server,
 * the disk and the part runner replaced by fakes. A download starts with a HEAD; then either each
 * part is fetched by a ranged GET into its own file and the parts are joined into the target, or
 * one plain GET writes the target. The fakes keep the requests, files, modes and removals, which
 * the tests compare after Download returns. The range and path helpers are tested first on their
 * own.
 */
#include "updatetools/downloader.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "updatetools/download_plan.hpp"

namespace vez::updatetools {
namespace {

using fakes::pattern;

constexpr const char* kUrl = "http://127.0.0.1:8032/programs/app-1.1.1";
// A folder with a "." in its name: the parts must stay beside the target.
constexpr const char* kTarget = "/opt/app.d/veznet.download";

// Both ends are inclusive, as in an HTTP Range header, so "6-6" is one byte.
std::string rangeText(const ByteRange& r) { return std::to_string(r.from) + "-" + std::to_string(r.to); }

TEST(PartRanges, FollowTheSplitAndCoverEveryByte) {
  struct Case {
    std::uint64_t length;
    int parts;
    std::vector<std::string> want;
  };
  // A range takes length / parts rounded up, and the last takes what is left: 100 / 6 gives 17,
  // leaving 15. Rounding up can leave fewer ranges than parts: 7 bytes in 6 parts go by twos and
  // make four.
  const Case cases[] = {
      // The last range stops at the last byte (99), not one past it.
      {100, 6, {"0-16", "17-33", "34-50", "51-67", "68-84", "85-99"}},
      {1000, 6, {"0-166", "167-333", "334-500", "501-667", "668-834", "835-999"}},
      {7, 6, {"0-1", "2-3", "4-5", "6-6"}},
      {1, 6, {"0-0"}},
      {5, 1, {"0-4"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : partRanges(c.length, c.parts)) got.push_back(rangeText(r));
    EXPECT_EQ(got, c.want) << c.length << " bytes in " << c.parts;
  }
}

TEST(PartPaths, StayInTheTargetsOwnPartFolder) {
  EXPECT_EQ(getPartDir(kTarget), "/opt/app.d/veznet.download.parts");
  EXPECT_EQ(getPartFilename(kTarget, 3), "/opt/app.d/veznet.download.parts/veznet.download-3");
  EXPECT_EQ(lastUrlElement(kUrl), "app-1.1.1");
  // The query is cut off before the last slash is looked for; otherwise the "/y" in it would win.
  EXPECT_EQ(lastUrlElement("http://h:1/a/b?x=/y"), "b");
  EXPECT_EQ(lastUrlElement("http://h:1"), "");
}

// What the bar was told: the length of each download and the bytes in all.
struct RecordingProgress final : DownloadProgress {
  // Appends rather than overwrites, so a download that started the bar twice would show up as two
  // entries.
  void start(std::uint64_t total) override { totals.push_back(total); }
  void advance(std::uint64_t bytes) override { advanced += bytes; }
  void finish() override { ++finished; }
  std::vector<std::uint64_t> totals;
  std::uint64_t advanced = 0;
  int finished = 0;
};

class DownloaderTest : public ::testing::Test {
 protected:
  // Builds a new Downloader on the fixture's fakes each time, so a second call knows of the first
  // only through the files it left. The resume test depends on this.
  base::Status download(std::string target = kTarget) {
    Downloader downloader(http, files, runner, progress, options);
    return downloader.Download(kUrl, std::move(target));
  }
  fakes::FakeHttp http;
  fakes::MemoryDownloadFiles files;
  // The tests compare request lists in exact order, which needs the parts to run one after
  // another.
  fakes::SequentialRunner runner;
  RecordingProgress progress;
  Downloader::Options options;
};

TEST_F(DownloaderTest, HundredBytesInSixRangedParts) {
  http.body = pattern(100);
  auto st = download();
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(files.files.at(kTarget), http.body);
  // The target is a program, so it must end up executable.
  EXPECT_EQ(files.modes.at(kTarget), 0755u);
  EXPECT_EQ(http.requests, (std::vector<std::string>{"HEAD", "GET 0-16", "GET 17-33", "GET 34-50",
                                                     "GET 51-67", "GET 68-84", "GET 85-99"}));
  // Only the part files and their folder are removed, nothing beside them.
  std::vector<std::string> wantRemoved;
  for (int i = 0; i < 6; ++i) wantRemoved.push_back(getPartFilename(kTarget, i));
  // The folder is recorded with a trailing slash and comes last, after the part files in it are
  // gone.
  wantRemoved.push_back(getPartDir(kTarget) + "/");
  EXPECT_EQ(files.removed, wantRemoved);
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(progress.totals, std::vector<std::uint64_t>{100});
  // Joining the parts must not count their bytes a second time.
  EXPECT_EQ(progress.advanced, 100u);
  EXPECT_EQ(progress.finished, 1);
}

TEST_F(DownloaderTest, ReadsInOneStreamWithoutUsableRanges) {
  struct Case {
    const char* name;
    bool acceptRanges;
    int headStatus;
    bool announceLength;
  };
  // Each case spoils just one of the three conditions for ranges: the Accept-Ranges header, status
  // 200 and a known length.
  const Case cases[] = {
      {"no Accept-Ranges", false, 200, true},
      {"HEAD not 200", true, 204, true},
      {"no length", true, 200, false},
  };
  for (const auto& c : cases) {
    // Hides the fixture's member of the same name, so totals and advanced start empty for each
    // case.
    RecordingProgress progress;
    fakes::FakeHttp server;
    server.body = pattern(100);
    server.acceptRanges = c.acceptRanges;
    server.headStatus = c.headStatus;
    server.announceLength = c.announceLength;
    fakes::MemoryDownloadFiles disk;
    Downloader downloader(server, disk, runner, progress, options);
    ASSERT_TRUE(downloader.Download(kUrl, kTarget).ok()) << c.name;
    EXPECT_EQ(disk.files.at(kTarget), server.body) << c.name;
    EXPECT_EQ(server.requests, (std::vector<std::string>{"HEAD", "GET"})) << c.name;
    // An unknown length is shown as a byte count, not as a share of the size cap.
    EXPECT_EQ(progress.totals, std::vector<std::uint64_t>{c.announceLength ? 100u : 0u}) << c.name;
    EXPECT_EQ(progress.advanced, 100u) << c.name;
  }
}

TEST_F(DownloaderTest, ResumesPartsFromTheirFiles) {
  http.body = pattern(100);
  const base::Bytes& b = http.body;
  // The parts are 17 bytes long. Part 0 is complete and asks for nothing; part 1 holds bytes 17-21
  // and goes on at 22; part 2 is too long and starts over at 34; part 5 lacks only byte 99. Parts
  // 3 and 4 have no file and are fetched whole.
  files.files[getPartFilename(kTarget, 0)] = base::Bytes(b.begin(), b.begin() + 17);       // whole
  files.files[getPartFilename(kTarget, 1)] = base::Bytes(b.begin() + 17, b.begin() + 22);  // 5 of 17
  files.files[getPartFilename(kTarget, 2)] = base::Bytes(40, 0xEE);  // longer than its range: not ours
  files.files[getPartFilename(kTarget, 5)] = base::Bytes(b.begin() + 85, b.begin() + 99);  // all but the last
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(files.files.at(kTarget), b);
  EXPECT_EQ(http.requests, (std::vector<std::string>{"HEAD", "GET 22-33", "GET 34-50", "GET 51-67",
                                                     "GET 68-84", "GET 99-99"}));
}

TEST_F(DownloaderTest, NoResumeStartsEveryPartAgain) {
  http.body = pattern(100);
  options.resume = false;
  files.files[getPartFilename(kTarget, 0)] = base::Bytes(30, 0xEE);
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(files.files.at(kTarget), http.body);
  // One HEAD and six GETs: the file left for part 0 saves no request.
  EXPECT_EQ(http.requests.size(), 7u);
}

TEST_F(DownloaderTest, WrongAnswersNeverBecomeTheTarget) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing; each changes the server,
    // the options or both.
    void (*setUp)(fakes::FakeHttp&, Downloader::Options&);
    bool partsKept;  // a failed ranged download keeps its parts for the next run
  };
  // The cases without ranges have no part files to keep. The one over the cap has none either: 100
  // bytes against a cap of 99 are refused before any part is written.
  const Case cases[] = {
      {"range ignored (200 with the whole file)",
       [](fakes::FakeHttp& h, Downloader::Options&) { h.ignoreRange = true; }, true},
      {"error page for a ranged GET", [](fakes::FakeHttp& h, Downloader::Options&) { h.getStatus = 500; },
       true},
      {"error page for a single GET",
       [](fakes::FakeHttp& h, Downloader::Options&) {
         h.acceptRanges = false;
         h.getStatus = 404;
       },
       false},
      {"ranged body cut short", [](fakes::FakeHttp& h, Downloader::Options&) { h.cutAfter = 9; }, true},
      {"single body cut short",
       [](fakes::FakeHttp& h, Downloader::Options&) {
         h.acceptRanges = false;
         h.cutAfter = 60;
       },
       false},
      {"larger than the cap", [](fakes::FakeHttp&, Downloader::Options& o) { o.maxBytes = 99; }, false},
      {"stopped while ranged",
       [](fakes::FakeHttp&, Downloader::Options& o) { o.stopped = [] { return true; }; }, true},
      {"stopped in one stream",
       [](fakes::FakeHttp& h, Downloader::Options& o) {
         h.acceptRanges = false;
         o.stopped = [] { return true; };
       },
       false},
  };
  for (const auto& c : cases) {
    fakes::FakeHttp server;
    server.body = pattern(100);
    Downloader::Options opts;
    // Must run before the Downloader is built, which is given opts in its constructor.
    c.setUp(server, opts);
    fakes::MemoryDownloadFiles disk;
    Downloader downloader(server, disk, runner, progress, opts);
    EXPECT_FALSE(downloader.Download(kUrl, kTarget).ok()) << c.name;
    const bool targetOk = disk.files.count(kTarget) && disk.files.at(kTarget) == server.body;
    EXPECT_FALSE(targetOk) << c.name;
    EXPECT_EQ(disk.files.count(getPartFilename(kTarget, 0)) > 0, c.partsKept) << c.name;
  }
}

TEST_F(DownloaderTest, ResumeAfterAFailedRunCompletesTheFile) {
  http.body = pattern(100);
  // Each ranged body stops after 9 bytes, so the first run fails but leaves the start of part 0 on
  // disk.
  http.cutAfter = 9;
  ASSERT_FALSE(download().ok());
  http.cutAfter = SIZE_MAX;
  // Cleared so that index 0 below is the second run's HEAD and index 1 its first GET.
  http.requests.clear();
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(files.files.at(kTarget), http.body);
  // Part 0 covers 0-16 and already holds bytes 0-8, so only the rest is asked for.
  EXPECT_EQ(http.requests[1], "GET 9-16");
}

TEST_F(DownloaderTest, StaleLongerTargetIsCut) {
  // Both ways of writing the target are tried, since each has to shorten an existing file by
  // itself.
  for (bool ranged : {true, false}) {
    fakes::FakeHttp server;
    server.body = pattern(100);
    server.acceptRanges = ranged;
    fakes::MemoryDownloadFiles disk;
    // 250 old bytes against 100 new ones: if the file were only overwritten, 150 bytes of 0xAB
    // would remain at its end.
    disk.files[kTarget] = base::Bytes(250, 0xAB);
    Downloader downloader(server, disk, runner, progress, options);
    ASSERT_TRUE(downloader.Download(kUrl, kTarget).ok());
    EXPECT_EQ(disk.files.at(kTarget), server.body) << (ranged ? "ranged" : "single");
  }
}

TEST_F(DownloaderTest, ShortFileInManyParts) {
  // Five bytes in six parts give five ranges of one byte, so the join must go by the ranges made,
  // not by the number of parts asked for.
  http.body = pattern(5);
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(files.files.at(kTarget), http.body);
}

TEST_F(DownloaderTest, EmptyTargetTakesTheUrlsLastElement) {
  http.body = pattern(100);
  // With no target given, the file takes its name from the URL's path and has no folder in front.
  ASSERT_TRUE(download("").ok());
  EXPECT_EQ(files.files.at("app-1.1.1"), http.body);
}

}  // namespace
}  // namespace vez::updatetools
