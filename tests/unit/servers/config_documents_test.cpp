/*
 * Checks how a request path turns into a document or a refusal. The path's text is judged first
 * without any files, then a small directory tree with symbolic links shows what reading does with
 * paths that exist, are missing or lead outside.
 */
#include "config_documents.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "vez_test/temp_dir.hpp"

namespace vez::servers {
namespace {

using testing::TempDir;

TEST(RequestPath, LexicalRule) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"default.yaml", true},
      {"office/node7.yaml", true},
      {"./a.yaml", true},
      {"a..b.yaml", true},
      {"", false},
      {"/etc/passwd", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/..", false},
      {"..", false},
  };
  // Two dots count only as a whole path part: a..b.yaml passes, while a/.. is refused even though
  // it would not leave the root.
  for (const auto& c : cases) EXPECT_EQ(isSafeRequestPath(c.path), c.safe) << c.path;
  EXPECT_FALSE(isSafeRequestPath(std::string(kMaxRequestPathBytes + 1, 'a')));
  // The length 3 keeps the zero byte in the string; without it the text would end at "a", an
  // ordinary name.
  EXPECT_FALSE(isSafeRequestPath(std::string("a\0b", 3)));
}

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("configs/office/node7.yaml", "debug: true\n");
    dir_.write("secret.yaml", "outside\n");
    // A relative link is resolved from its own directory, so this one leads from configs to
    // secret.yaml beside it.
    ASSERT_EQ(::symlink("../secret.yaml", dir_.file("configs/escape.yaml").c_str()), 0);
    ASSERT_EQ(::symlink("office/node7.yaml", dir_.file("configs/alias.yaml").c_str()), 0);
    auto docs = ConfigDocuments::open(dir_.file("configs"));
    ASSERT_TRUE(docs) << docs.message();
    // The documents are opened once the tree exists, hence the optional.
    docs_.emplace(std::move(*docs));
  }

  TempDir dir_;
  std::optional<ConfigDocuments> docs_;
};

TEST_F(DocumentsTest, AnswersEveryRequestPathAsExpected) {
  struct Case {
    const char* path;
    std::optional<rpc::FailureCode> failure;
    const char* body;
  };
  const Case cases[] = {
      {"office/node7.yaml", std::nullopt, "debug: true\n"},
      {"alias.yaml", std::nullopt, "debug: true\n"},  // a link that stays inside
      {"missing.yaml", rpc::FailureCode::kNotFound, ""},
      {"office", rpc::FailureCode::kNotFound, ""},  // a directory is no document
      {"../secret.yaml", rpc::FailureCode::kInvalidArgument, ""},
      {"escape.yaml", rpc::FailureCode::kInvalidArgument, ""},
      {"/etc/hostname", rpc::FailureCode::kInvalidArgument, ""},
  };
  // No path part of escape.yaml is "..", so its refusal depends on where the link leads, not on
  // the text.
  for (const auto& c : cases) {
    auto reply = docs_->read(c.path);
    if (c.failure) {
      ASSERT_TRUE(reply.failure) << c.path;
      EXPECT_EQ(reply.failure->code, *c.failure) << c.path << ": " << reply.failure->message;
    } else {
      ASSERT_FALSE(reply.failure) << c.path << ": " << reply.failure->message;
      EXPECT_EQ(base::toString(reply.value), c.body);
    }
  }
}

TEST(Documents, MissingDirectoryIsAClearError) {
  auto docs = ConfigDocuments::open("/nonexistent/vez-configs");
  ASSERT_FALSE(docs);
  EXPECT_NE(docs.message().find("--config-dir"), std::string::npos);
}

}  // namespace
}  // namespace vez::servers
