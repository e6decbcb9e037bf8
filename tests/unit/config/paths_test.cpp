/*
 * Checks how file paths are built from the program's own directory. programDirOf cuts that
 * directory out of the executable path, joinPath adds a name and cleans the result, and
 * ProgramPaths uses them for files beside the program and in its cache directory. groupFileName
 * makes a group name fit for use as a file name.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>

#include "vez_test/memory_files.hpp"

namespace vez::config {
namespace {

// Cleaning resolves "." and ".." and merges double slashes. A ".." at the root has nowhere to go,
// so "/" with "../x" gives "/x". An empty directory gives a relative path.
TEST(Paths, JoinCleans) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/opt/vez/", "./ini.dat", "/opt/vez/ini.dat"},
      {"/opt/vez/", ".veznet-cache", "/opt/vez/.veznet-cache"},
      {"/opt//vez/", "a/../b", "/opt/vez/b"},
      {"", "./x.lock", "x.lock"},
      {"", "log", "log"},
      {"/", "../x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.dir, c.name), c.expected) << c.dir << " + " << c.name;
}

// Both kinds of slash are accepted on any host, and the separator stays on the result.
TEST(Paths, ProgramDirIsCutAfterLastSeparator) {
  EXPECT_EQ(programDirOf("/opt/vez/veznet").valueOr(""), "/opt/vez/");
  EXPECT_EQ(programDirOf("C:\\vez\\veznet.exe").valueOr(""), "C:\\vez\\");
  auto none = programDirOf("veznet");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "error: Can't find \"/\" or \"\\\"");
}

// Asking for a cache path creates the cache directory as a side effect.
TEST(Paths, CacheDirectoryIsCreatedOnEveryCall) {
  testing::MemoryFiles files;
  ProgramPaths paths(files, "/opt/vez/");
  EXPECT_EQ(paths.UnderConfigPath("home.ip"), "/opt/vez/.veznet-cache/home.ip");
  EXPECT_TRUE(files.isDirectory("/opt/vez/.veznet-cache"));
  EXPECT_EQ(paths.UnderCurrentPath("exitreason.txt"), "/opt/vez/exitreason.txt");
}

// Slashes become underscores, which leaves a single path component: "../../etc/x" turns into
// ".._.._etc_x" and cannot climb out of the cache directory.
TEST(Paths, GroupFileNamesStayInTheirDirectory) {
  testing::MemoryFiles files;
  ProgramPaths paths(files, "/opt/vez/");
  EXPECT_EQ(groupFileName("home", ".lock"), "home.lock");
  EXPECT_EQ(groupFileName("", ".lock"), ".lock");
  EXPECT_EQ(paths.UnderConfigPath(groupFileName("../../etc/x", ".ip")),
            "/opt/vez/.veznet-cache/.._.._etc_x.ip");
}

}  // namespace
}  // namespace vez::config
