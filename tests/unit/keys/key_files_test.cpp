// The node key files on a real file system: the private key must not be
// readable by other local users, whatever the file held before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "keys/node_keys.hpp"
#include "platform/posix/posix_files.hpp"

namespace vez::keys {
namespace {

class KeyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vez-keys-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  unsigned modeOf(const std::string& name) const {
    struct stat st {};
    return ::stat((dir_ + "/" + name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
  }

  std::string dir_;
  platform::PosixFiles files_;
};

TEST_F(KeyFiles, PrivateKeyIsOwnerOnlyEvenWhenAnOldFileWasWorldReadable) {
  // A left-over private key without its public half, created world-readable.
  ASSERT_TRUE(files_.write(dir_ + "/my.key", base::asBytes("old"), 0666).ok());
  ASSERT_EQ(::chmod((dir_ + "/my.key").c_str(), 0666), 0);
  auto keys = NodeKeys::InitMykey(files_, dir_);
  ASSERT_TRUE(keys.ok()) << keys.message();
  EXPECT_EQ(modeOf("my.key") & 077, 0u);
  EXPECT_EQ(keys->privateKey().size(), 210u);
  EXPECT_NE(base::toString(keys->selfprivatekey()), "old");
}

}  // namespace
}  // namespace vez::keys
