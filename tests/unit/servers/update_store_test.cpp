#include "update_store.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "updatetools/publisher.hpp"
#include "updatetools/signature.hpp"
#include "vez_test/rsa_key_pairs.hpp"
#include "vez_test/temp_dir.hpp"

namespace vez::servers {
namespace {

using testing::rsaKeyPair;
using testing::TempDir;
using updatetools::ProgramInfo;

base::Bytes program(std::size_t n, std::uint8_t seed) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

class UpdateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ =
        std::move(UpdateStore::open({dir_.path(), rsaKeyPair(0).publicPem, "10.0.0.1:8032", 4096}).value());
  }

  // A publication of bytes as version, signed with key, in pieces of piece bytes.
  base::Result<bool> publish(const std::string& name, const std::string& version, const base::Bytes& bytes,
                             const base::Bytes& key, std::size_t piece = 1000) {
    auto first = updatetools::makePublication(bytes, name, version, "10.0.0.1:8031", key);
    if (!first) return first.error();
    std::deque<ProgramInfo> messages{*first};
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      ProgramInfo m;
      m.ProgramData.assign(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece));
      messages.push_back(m);
    }
    return store_->onPublishProgram([&](ProgramInfo& out) {
      if (messages.empty()) return false;
      out = messages.front();
      messages.pop_front();
      return true;
    });
  }

  TempDir dir_;
  std::unique_ptr<UpdateStore> store_;
};

TEST_F(UpdateStoreTest, StoresAndAnswersTheNewestVersion) {
  const base::Bytes v2 = program(3000, 2);
  ASSERT_TRUE(*publish("app.linux.amd64", "1.2", v2, rsaKeyPair(0).privatePem));
  // A lower version published later is kept but does not become the newest.
  ASSERT_TRUE(*publish("app.linux.amd64", "1.1.9", program(100, 1), rsaKeyPair(0).privatePem));
  auto info = store_->onCheckProgram("app.linux.amd64");
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(info->Version, "1.2");
  EXPECT_EQ(info->ProgramHash, updatetools::ProgramHash(v2));
  EXPECT_EQ(info->DownloadURL, "http://10.0.0.1:8032/programs/app.linux.amd64-1.2");
  EXPECT_TRUE(updatetools::CheckProgramSign(info->ProgramHash, info->SignData, rsaKeyPair(0).publicPem).ok());
  EXPECT_TRUE(info->ProgramData.empty());
  EXPECT_EQ(std::filesystem::file_size(dir_.file("programs/app.linux.amd64-1.2")), v2.size());
  EXPECT_TRUE(std::filesystem::exists(dir_.file("programs/app.linux.amd64-1.1.9")));
  EXPECT_FALSE(store_->onCheckProgram("other").ok());
}

TEST_F(UpdateStoreTest, RefusesWhatItMustNotStore) {
  struct Case {
    const char* what;
    std::string name;
    std::string version;
    base::Bytes key;
    std::size_t size;
  };
  const Case cases[] = {
      {"a stranger's signature", "app", "2.0", rsaKeyPair(1).privatePem, 100},
      {"a name leaving the folder", "../app", "2.0", rsaKeyPair(0).privatePem, 100},
      {"a hidden name", ".app", "2.0", rsaKeyPair(0).privatePem, 100},
      {"a name with a slash", "a/b", "2.0", rsaKeyPair(0).privatePem, 100},
      {"a version that is no number", "app", "2.0/../x", rsaKeyPair(0).privatePem, 100},
      {"larger than the limit", "app", "2.0", rsaKeyPair(0).privatePem, 4097},
  };
  for (const auto& c : cases) {
    auto result = publish(c.name, c.version, program(c.size, 3), c.key);
    EXPECT_FALSE(result.ok()) << c.what;
  }
  EXPECT_FALSE(store_->onCheckProgram("app").ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("programs")));
}

TEST_F(UpdateStoreTest, RefusesBytesThatDoNotMatchTheSignedHash) {
  auto first = updatetools::makePublication(program(100, 4), "app", "2.0", "s", rsaKeyPair(0).privatePem);
  first->ProgramData = program(100, 5);
  bool sent = false;
  auto result = store_->onPublishProgram([&](ProgramInfo& out) {
    if (sent) return false;
    out = *first;
    sent = true;
    return true;
  });
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(store_->onCheckProgram("app").ok());
}

}  // namespace
}  // namespace vez::servers
