/*
 * Publishes signed programs to an update store in a temporary directory and checks what it then
 * answers, keeps on disk or refuses. The fixture signs a program, cuts it into messages and lets
 * the store pull them one by one. Refusal tests look at the directory or the answer afterwards as
 * well, because a refused publication must leave no trace.
 */
#include "update_store.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "platform/posix/posix_files.hpp"
#include "updatetools/publish_note.hpp"
#include "updatetools/publisher.hpp"
#include "updatetools/signature.hpp"
#include "vez_test/rsa_key_pairs.hpp"
#include "vez_test/temp_dir.hpp"

namespace vez::servers {
namespace {

using testing::rsaKeyPair;
using testing::TempDir;
using updatetools::ProgramInfo;

// The bytes wrap at 256 and depend only on n and seed, so a test can rebuild the same program, and
// two small seeds give different contents.
base::Bytes program(std::size_t n, std::uint8_t seed) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

class UpdateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store accepts signatures of key pair 0 and programs of up to 4096 bytes; the address is
    // the one its download links carry.
    store_ =
        std::move(UpdateStore::open({dir_.path(), rsaKeyPair(0).publicPem, "10.0.0.1:8032", 4096}).value());
  }

  // A publication of bytes as version, signed with key, in pieces of piece bytes.
  base::Result<bool> publish(const std::string& name, const std::string& version, const base::Bytes& bytes,
                             const base::Bytes& key, std::size_t piece = 1000) {
    // Port 8031 here differs from the store's 8032, so the DownloadURL check shows which of the
    // two the store uses.
    auto first = updatetools::makePublication(bytes, name, version, "10.0.0.1:8031", key);
    if (!first) return first.error();
    return send(*first, bytes, piece);
  }

  // first, then bytes in pieces.
  base::Result<bool> send(const ProgramInfo& first, const base::Bytes& bytes, std::size_t piece = 1000) {
    std::deque<ProgramInfo> messages{first};
    // The last piece is cut to what is left: 4097 bytes in pieces of 1000 make four full messages
    // and one of 97, all after the description.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      ProgramInfo m;
      m.ProgramData.assign(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece));
      messages.push_back(m);
    }
    // The store drives the transfer by calling this until it returns false, which marks the end of
    // the stream.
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
  // 1.2 outranks 1.1.9 at the second number, 2 against 1, whatever order they arrived in.
  auto info = store_->onCheckProgram("app.linux.amd64");
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(info->Version, "1.2");
  EXPECT_EQ(info->ProgramHash, updatetools::ProgramHash(v2));
  EXPECT_EQ(info->DownloadURL, "http://10.0.0.1:8032/programs/app.linux.amd64-1.2");
  EXPECT_TRUE(updatetools::CheckProgramSign(info->ProgramHash, info->SignData, rsaKeyPair(0).publicPem).ok());
  EXPECT_TRUE(updatetools::CheckPublishNote(info->PublishNote, {"app.linux.amd64", "1.2", info->ProgramHash},
                                            rsaKeyPair(0).publicPem)
                  .ok());
  // The answer only describes the program; its bytes are to be fetched from DownloadURL.
  EXPECT_TRUE(info->ProgramData.empty());
  EXPECT_EQ(std::filesystem::file_size(dir_.file("programs/app.linux.amd64-1.2")), v2.size());
  EXPECT_TRUE(std::filesystem::exists(dir_.file("programs/app.linux.amd64-1.1.9")));
  EXPECT_FALSE(store_->onCheckProgram("other").ok());
}

// An index kept before notes were stored still answers, without a note (which
// the programs then refuse).
TEST_F(UpdateStoreTest, AnswersAnIndexWithoutANote) {
  ASSERT_TRUE(*publish("app", "1.2", program(100, 2), rsaKeyPair(0).privatePem));
  std::string index = base::toString(*platform::PosixFiles().read(dir_.file("latest/app")));
  // The note is the last line of the index. Starting at size - 2 skips the final newline and finds
  // the one before the last line: "a\nnote\n" has 7 characters, the search from 5 stops at 1, and
  // erasing from 2 leaves "a\n".
  index.erase(index.rfind('\n', index.size() - 2) + 1);
  ASSERT_TRUE(platform::PosixFiles().write(dir_.file("latest/app"), base::asBytes(index), 0644).ok());
  auto info = store_->onCheckProgram("app");
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(info->Version, "1.2");
  EXPECT_TRUE(info->PublishNote.empty());
}

TEST_F(UpdateStoreTest, RefusesWhatItMustNotStore) {
  struct Case {
    const char* what;
    std::string name;
    std::string version;
    base::Bytes key;
    std::size_t size;
  };
  // A row departs from a good publication in one respect, so its refusal can be put down to that.
  // 4097 is one byte over the store's limit.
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
  // An empty folder shows that neither a finished program nor a partial one was left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("programs")));
}

TEST_F(UpdateStoreTest, RefusesBytesThatDoNotMatchTheSignedHash) {
  auto first = updatetools::makePublication(program(100, 4), "app", "2.0", "s", rsaKeyPair(0).privatePem);
  // Both programs are 100 bytes long, so the size gives nothing away and only the hash can tell
  // them apart. The bytes travel in the first message here, not in pieces after it.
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

// Replays of what the publisher signed, under another version or another
// program's name: refused before anything is kept.
TEST_F(UpdateStoreTest, RefusesASignedPublicationSentAsAnotherNameOrVersion) {
  const auto& key = rsaKeyPair(0).privatePem;
  const base::Bytes older = program(100, 6);
  const base::Bytes desktop = program(200, 7);
  ASSERT_TRUE(*publish("app", "1.1.0", older, key));
  ASSERT_TRUE(*publish("desk", "1.1.1", desktop, key));
  // Signs a publication under one name and version, then changes just those two fields. The hash,
  // the signature and the note stay as signed, so the note no longer fits the new labels.
  auto asOther = [&](const base::Bytes& bytes, const std::string& name, const std::string& version,
                     const std::string& asName, const std::string& asVersion) {
    auto first = updatetools::makePublication(bytes, name, version, "s", key).value();
    first.ProgramID = asName;
    first.Version = asVersion;
    return first;
  };
  struct Case {
    const char* what;
    ProgramInfo first;
    base::Bytes bytes;
  };
  // Name and version agree with what was signed here, so the missing note is the only thing wrong.
  ProgramInfo noNote = asOther(older, "app", "9.9.9", "app", "9.9.9");
  noNote.PublishNote.clear();
  const Case cases[] = {
      {"the signed 1.1.0 as 9.9.9", asOther(older, "app", "1.1.0", "app", "9.9.9"), older},
      {"the desktop program as app 9.9.9", asOther(desktop, "desk", "1.1.1", "app", "9.9.9"), desktop},
      {"the desktop program as app 1.1.1", asOther(desktop, "desk", "1.1.1", "app", "1.1.1"), desktop},
      {"no signed note", noNote, older},
  };
  for (const auto& c : cases) {
    auto result = send(c.first, c.bytes);
    EXPECT_FALSE(result.ok()) << c.what;
  }
  // The version published properly is still the newest, and no file was made under the claimed
  // versions.
  EXPECT_EQ(store_->onCheckProgram("app")->Version, "1.1.0");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("programs/app-9.9.9")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("programs/app-1.1.1")));
}

}  // namespace
}  // namespace vez::servers
