/*
 * Checks that PosixFiles::replace swaps a file's whole content, and that neither success nor
 * failure leaves an extra directory entry.
 */
#include "platform/posix/posix_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "vez_test/temp_dir.hpp"

namespace vez::platform {
namespace {

TEST(PosixFiles, ReplaceSwapsTheWholeFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  PosixFiles files;
  const std::string path = dir / "ini.dat";
  ASSERT_TRUE(files.write(path, base::toBytes("OLD CONTENT"), 0644).ok());
  // The new text is shorter than the old, so leftover bytes of "OLD CONTENT" would show in the
  // read below.
  ASSERT_TRUE(files.replace(path, base::toBytes("new"), 0644).ok());
  EXPECT_EQ(base::toString(*files.read(path)), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary left behind";

  // A target that cannot be replaced (a directory) keeps what it was.
  const std::string busy = dir / "busy";
  ASSERT_TRUE(files.makeDirs(busy, 0777).ok());
  EXPECT_FALSE(files.replace(busy, base::toBytes("x"), 0644).ok());
  EXPECT_TRUE(files.isDirectory(busy));
  // The two entries are ini.dat and busy; a third would be a temporary from the failed replace.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace vez::platform
