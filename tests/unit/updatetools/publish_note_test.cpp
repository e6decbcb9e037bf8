#include "updatetools/publish_note.hpp"

#include <gtest/gtest.h>

#include "cryption/base64.hpp"
#include "fakes.hpp"
#include "updatetools/signature.hpp"
#include "vez_test/rsa_key_pairs.hpp"

namespace vez::updatetools {
namespace {

using fakes::pattern;
using testing::rsaKeyPair;

const PublishNote kNote{"abc.linux.amd64.desktop", "1.1.1", ProgramHash(pattern(300))};

base::Bytes signedNote(const PublishNote& what = kNote, int key = 0) {
  return SignPublishNote(what, rsaKeyPair(key).privatePem).value();
}

// The note's text with the first occurrence of from replaced by to.
base::Bytes edited(const std::string& from, const std::string& to) {
  std::string text = base::toString(signedNote());
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return base::toBytes(text);
}

TEST(PublishNote, SignsAndOpensNameVersionAndHashTogether) {
  const base::Bytes note = signedNote();
  EXPECT_LE(note.size(), kMaxNoteBytes);
  auto opened = OpenPublishNote(note, rsaKeyPair(0).publicPem);
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_EQ(opened->programID, kNote.programID);
  EXPECT_EQ(opened->version, kNote.version);
  EXPECT_EQ(opened->programHash, kNote.programHash);
  EXPECT_TRUE(CheckPublishNote(note, kNote, rsaKeyPair(0).publicPem).ok());
  // The note's signature is not a signature over a hash text, and the other way round.
  auto hashSign = SignProgramHash(kNote.programHash, rsaKeyPair(0).privatePem).value();
  const std::string text = base::toString(note);
  const auto sign = text.rfind("sign ");
  ASSERT_NE(sign, std::string::npos);
  const base::Bytes swapped =
      base::toBytes(text.substr(0, sign) + "sign " + cryption::Base64Encode(hashSign) + "\n");
  EXPECT_FALSE(OpenPublishNote(swapped, rsaKeyPair(0).publicPem).ok());
}

TEST(PublishNote, RefusesWhatThePublisherDidNotSignAsExpected) {
  const auto& key = rsaKeyPair(0).publicPem;
  struct Case {
    const char* what;
    base::Bytes note;
    PublishNote expected;
    const char* why;  // part of the error
  };
  const PublishNote older{kNote.programID, "1.1.0", kNote.programHash};
  const PublishNote desktop{"abc.linux.amd64", kNote.version, kNote.programHash};
  base::Bytes cut = signedNote();
  cut.resize(cut.size() - 10);
  base::Bytes longer = signedNote();
  longer.resize(kMaxNoteBytes + 1, 'x');
  base::Bytes trailing = signedNote();
  trailing.push_back('\n');
  const Case cases[] = {
      {"missing note", {}, kNote, "no signed note"},
      {"tampered name", edited("abc.linux", "abd.linux"), kNote, "signature"},
      {"tampered version", edited("version 1.1.1", "version 9.9.9"), kNote, "signature"},
      {"tampered hash", edited("hash ", "hash A"), kNote, ""},
      {"signed by another key", signedNote(kNote, 1), kNote, "signature"},
      {"cut short", cut, kNote, ""},
      {"longer than a note", longer, kNote, ""},
      {"a line after the signature", trailing, kNote, ""},
      {"a line swapped",
       edited("name abc.linux.amd64.desktop\nversion 1.1.1", "version 1.1.1\nname abc.linux.amd64.desktop"),
       kNote, ""},
      {"an older version offered as this one", signedNote(older), kNote, "gives version 1.1.0, not 1.1.1"},
      {"another program's note", signedNote(desktop), kNote, "is for abc.linux.amd64, not"},
      {"another program file",
       signedNote(),
       {kNote.programID, kNote.version, ProgramHash(pattern(301))},
       "another program file"},
  };
  for (const auto& c : cases) {
    auto st = CheckPublishNote(c.note, c.expected, key);
    EXPECT_FALSE(st.ok()) << c.what;
    if (!st.ok()) {
      EXPECT_NE(st.message().find(c.why), std::string::npos) << c.what << ": " << st.message();
    }
  }
  EXPECT_FALSE(CheckPublishNote(signedNote(), kNote, rsaKeyPair(0).privatePem).ok())
      << "private key to check";
  EXPECT_FALSE(CheckPublishNote(signedNote(), kNote, {}).ok()) << "no key";
}

TEST(PublishNote, SignsOnlyWhatANoteCanCarry) {
  const PublishNote refused[] = {
      {"", "1.1.1", kNote.programHash},
      {"abc", "1.1.1\nversion 9.9.9", kNote.programHash},
      {"a b", "1.1.1", kNote.programHash},
      {std::string(kMaxNoteValue + 1, 'a'), "1.1.1", kNote.programHash},
      {"abc", "1.1.1", ""},
  };
  for (const auto& what : refused) {
    EXPECT_FALSE(SignPublishNote(what, rsaKeyPair(0).privatePem).ok()) << what.programID << what.version;
  }
  EXPECT_FALSE(SignPublishNote(kNote, rsaKeyPair(0).publicPem).ok());
  EXPECT_FALSE(SignPublishNote(kNote, {}).ok());
}

}  // namespace
}  // namespace vez::updatetools
