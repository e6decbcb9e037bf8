/*
 * Checks that GuardedFiles protects a directory registered with guard() against links, foreign
 * files and loose modes, while paths elsewhere behave as usual. The fixture creates and guards the
 * cache directory before each test. The tests then plant entries with raw system calls or the
 * TempDir helper, going around GuardedFiles, and look at what read, write, remove and makeDirs do
 * with them. The victim's content shows whether a write or remove went through a link.
 */
#include "platform/posix/guarded_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vez_test/temp_dir.hpp"

namespace vez::platform {
namespace {

constexpr uid_t kStranger = 4242;

// Uses lstat, so a link reports its own mode and not its target's. A path that cannot be examined
// gives 0, which matches none of the modes expected here.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A program directory with a guarded cache directory beside a victim file
// that a planted link or file aims at.
class GuardedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under this mask a plain mkdir with 0711 would yield 0700, so the modes checked later must be
    // set regardless of it. The mask belongs to the whole process, hence the restore in TearDown.
    oldMask_ = ::umask(077);  // as the daemon runs
    ASSERT_TRUE(files.makeDirs(cache, 0711).ok());
    files.guard(cache);
    dir.write("victim", "VICTIM");
  }
  void TearDown() override { ::umask(oldMask_); }
  std::string in(const std::string& name) const { return cache + "/" + name; }

  // Must stay declared before cache and victim, whose initialisers use it.
  testing::TempDir dir;
  const std::string cache = dir / ".veznet-cache";
  const std::string victim = dir / "victim";
  GuardedFiles files;
  mode_t oldMask_ = 0;
};

// 0666 comes out as 0644: write permission for group and others is removed even when asked for,
// inside the guarded directory and outside it.
TEST_F(GuardedFilesTest, ModesAreTheOnesGivenWhateverTheUmaskAndNeverWritableByOthers) {
  EXPECT_EQ(modeOf(cache), 0711u);
  struct Case {
    unsigned given;
    mode_t expected;
  } cases[] = {{0644, 0644}, {0600, 0600}, {0666, 0644}, {0755, 0755}};
  for (const auto& c : cases) {
    // to_string writes the mode in decimal, so 0644 becomes "f420"; the four modes give four
    // distinct names, the four entries counted at the end.
    const std::string name = "f" + std::to_string(c.given);
    ASSERT_TRUE(files.write(in(name), base::toBytes("x"), c.given).ok());
    EXPECT_EQ(modeOf(in(name)), c.expected) << std::oct << c.given;
    ASSERT_TRUE(files.write(dir / name, base::toBytes("x"), c.given).ok());
    EXPECT_EQ(modeOf(dir / name), c.expected) << std::oct << c.given;
  }
  // An existing file outside keeps the mode it has.
  const std::string existing = dir / "existing";
  dir.write("existing", "old");
  ::chmod(existing.c_str(), 0600);
  ASSERT_TRUE(files.write(existing, base::toBytes("y"), 0644).ok());
  EXPECT_EQ(modeOf(existing), 0600u);
  // Nothing but the files: no temporary left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache), {}), 4);
}

// makeDirs on an existing directory only takes permissions away: 0755 is cut to 0711, but 0700 is
// not widened.
TEST_F(GuardedFilesTest, AnExistingCacheDirectoryOfOursStopsBeingListable) {
  ::chmod(cache.c_str(), 0755);
  ASSERT_TRUE(files.makeDirs(cache, 0711).ok());
  EXPECT_EQ(modeOf(cache), 0711u);
  ::chmod(cache.c_str(), 0700);  // an operator's tighter choice stays
  ASSERT_TRUE(files.makeDirs(cache, 0711).ok());
  EXPECT_EQ(modeOf(cache), 0700u);
}

TEST_F(GuardedFilesTest, ALinkInTheCacheDirectoryIsNeverFollowed) {
  const std::string link = in("home.ip");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_FALSE(files.read(link).ok());
  EXPECT_TRUE(files.exists(link));
  EXPECT_FALSE(files.isDirectory(link));

  // Writing replaces the link itself with a regular file, which is why the same path becomes
  // readable afterwards.
  ASSERT_TRUE(files.write(link, base::toBytes("10.8.0.7/24\n"), 0644).ok());
  EXPECT_EQ(contentOf(victim), "VICTIM");
  EXPECT_EQ(base::toString(*files.read(link)), "10.8.0.7/24\n");  // a file of ours now

  ASSERT_EQ(::symlink(victim.c_str(), in("lastgroup.name").c_str()), 0);
  ASSERT_TRUE(files.remove(in("lastgroup.name")).ok());
  EXPECT_EQ(contentOf(victim), "VICTIM");
}

TEST_F(GuardedFilesTest, ACacheDirectoryThatIsALinkIsRefused) {
  testing::TempDir elsewhere;
  // The path was guarded in SetUp while it was a real directory; the guard must hold after a link
  // takes its place.
  std::filesystem::remove_all(cache);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), cache.c_str()), 0);
  elsewhere.write("ini.dat", "planted");
  EXPECT_FALSE(files.read(in("ini.dat")).ok());
  EXPECT_FALSE(files.write(in("home.lock"), base::toBytes("1\n"), 0644).ok());
  EXPECT_FALSE(files.makeDirs(cache, 0711).ok());
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "home.lock"));
}

TEST_F(GuardedFilesTest, FilesSomeoneElseCouldHavePlantedAreNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  dir.write(".veznet-cache/ini.dat", "theirs");
  ASSERT_EQ(::chown(in("ini.dat").c_str(), kStranger, kStranger), 0);
  auto refused = files.read(in("ini.dat"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("owned by another user"), std::string::npos) << refused.message();

  // A hard link shares the owner of its target, so here ownership alone cannot be what gets the
  // read refused.
  ASSERT_EQ(::link(victim.c_str(), in("my.key").c_str()), 0);  // root's own file, linked in
  EXPECT_FALSE(files.read(in("my.key")).ok());
  ASSERT_EQ(::mkfifo(in("home.port").c_str(), 0600), 0);  // must not block the reader
  EXPECT_FALSE(files.read(in("home.port")).ok());

  // The directory's owner controls its entries anyway: its files are read.
  ASSERT_EQ(::chown(cache.c_str(), kStranger, kStranger), 0);
  EXPECT_EQ(base::toString(*files.read(in("ini.dat"))), "theirs");
}

// The same kind of link that is refused inside the cache is followed here, because its directory
// was never guarded.
TEST_F(GuardedFilesTest, PathsOutsideGuardedDirectoriesAreOrdinary) {
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "chosen").c_str()), 0);
  EXPECT_EQ(base::toString(*files.read(dir / "chosen")), "VICTIM");  // a file the user picked
}

}  // namespace
}  // namespace vez::platform
