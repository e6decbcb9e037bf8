#include "updatetools/updater.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "updatetools/publish_note.hpp"
#include "updatetools/signature.hpp"
#include "vez_test/log_capture.hpp"
#include "vez_test/rsa_key_pairs.hpp"
#include "vez_test/scripted_random.hpp"

namespace vez::updatetools {
namespace {

using fakes::pattern;
using testing::rsaKeyPair;

constexpr const char* kProgram = "/opt/vez/veznet";

TEST(Signature, SignsAndChecksOneBlock) {
  const auto& publisher = rsaKeyPair(0);
  const std::string hash = ProgramHash(pattern(1000));
  ASSERT_EQ(hash.size(), 44u);
  auto sign = SignProgramHash(hash, publisher.privatePem);
  ASSERT_TRUE(sign.ok()) << sign.message();
  EXPECT_EQ(sign->size(), 210u);
  EXPECT_TRUE(CheckProgramSign(hash, *sign, publisher.publicPem).ok());

  const base::Bytes stranger = *SignProgramHash(hash, rsaKeyPair(1).privatePem);
  const base::Bytes otherHash = *SignProgramHash(ProgramHash(pattern(999)), publisher.privatePem);
  base::Bytes twoBlocks = *sign;
  twoBlocks.insert(twoBlocks.end(), sign->begin(), sign->end());
  struct Case {
    const char* name;
    base::Bytes sign;
    base::Bytes key;
  };
  const Case refused[] = {
      {"empty signature", {}, publisher.publicPem},
      {"signed by another key", stranger, publisher.publicPem},
      {"signature over another hash", otherHash, publisher.publicPem},
      {"two blocks", twoBlocks, publisher.publicPem},
      {"no key", *sign, {}},
      {"private key given to check", *sign, publisher.privatePem},
  };
  for (const auto& c : refused) EXPECT_FALSE(CheckProgramSign(hash, c.sign, c.key).ok()) << c.name;
}

TEST(Signature, SigningNeedsAPrivateKey) {
  const std::string hash = ProgramHash(pattern(10));
  for (const base::Bytes& key :
       {base::Bytes{}, rsaKeyPair(0).publicPem, base::toBytes("-----BEGIN RSA PRIVATE KEY-----\n")}) {
    EXPECT_FALSE(SignProgramHash(hash, key).ok());
  }
}

TEST(UpdateDecision, OnlyAHigherVersionWithAnotherHash) {
  struct Case {
    const char* version;
    const char* hash;
    bool want;
  };
  const Case cases[] = {
      {"1.1.0", "other", false},  // equal
      {"1.0.9", "other", false},  // lower
      {"1.1", "other", false},    // equal by the version order
      {"1.1.1", "own", false},    // higher, but the running file is that program
      {"1.1.1", "other", true},  {"1.10", "other", true},
  };
  for (const auto& c : cases) {
    ProgramInfo offer;
    offer.Version = c.version;
    offer.ProgramHash = c.hash;
    EXPECT_EQ(wantsUpdate("1.1.0", "own", offer), c.want) << c.version << " " << c.hash;
  }
}

TEST(UpdateWait, StaysWithinSixtyAndSixHundredFiftyNineSeconds) {
  testing::ScriptedRandom random;
  random.script({0, 0, 0, 0, 0, 0, 0, 0});        // 0 % 600
  random.script({0, 0, 0, 0, 0, 0, 0x02, 0x57});  // 599 % 600
  random.script({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(updateWait(random).count(), 60);
  EXPECT_EQ(updateWait(random).count(), 659);
  for (int i = 0; i < 200; ++i) {
    const auto wait = updateWait(random).count();
    EXPECT_GE(wait, 60);
    EXPECT_LE(wait, 659);
  }
}

class UpdaterTest : public ::testing::Test {
 public:
  // Also run again between the cases of one table: every fake starts afresh.
  void SetUp() override {
    files = {};
    http = {};
    client = {};
    publicKey = rsaKeyPair(0).publicPem;
    files.files[kProgram] = oldProgram;
    files.modes[kProgram] = 0755;
    http.body = newProgram;
    client.offer = offerFor(newProgram, rsaKeyPair(0).privatePem);
  }
  // program published as version of name (its note signed so), offered as app 1.1.1.
  static ProgramInfo offerFor(const base::Bytes& program, const base::Bytes& privatePem,
                              const std::string& name = "app", const std::string& version = "1.1.1") {
    ProgramInfo offer;
    offer.ProgramID = "app";
    offer.Version = "1.1.1";
    offer.ProgramHash = ProgramHash(program);
    offer.DownloadURL = "http://127.0.0.1:8032/programs/app-1.1.1";
    offer.SignData = *SignProgramHash(offer.ProgramHash, privatePem);
    offer.PublishNote = *SignPublishNote({name, version, offer.ProgramHash}, privatePem);
    return offer;
  }
  bool update() {
    Downloader downloader(http, files, runner, progress, {});
    Updater updater(client, downloader, files, {kProgram, "app", "1.1.0", publicKey});
    return updater.UpdateSelf();
  }

  const base::Bytes oldProgram = pattern(3000, 1);
  const base::Bytes newProgram = pattern(5000, 2);
  base::Bytes publicKey = rsaKeyPair(0).publicPem;
  fakes::FakeHttp http;
  fakes::MemoryDownloadFiles files;
  fakes::SequentialRunner runner;
  NoProgress progress;
  fakes::FakeUpdateClient client;
  testing::LogCapture log;
};

TEST_F(UpdaterTest, ReplacesTheProgramAndKeepsTheOldOne) {
  files.files[oldPathOf(kProgram)] = pattern(10, 9);  // an earlier update's leftover
  ASSERT_TRUE(update());
  EXPECT_EQ(files.files.at(kProgram), newProgram);
  EXPECT_EQ(files.modes.at(kProgram), 0755u);
  EXPECT_EQ(files.files.at(oldPathOf(kProgram)), oldProgram);
  EXPECT_FALSE(files.files.count(downloadPathOf(kProgram)));
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "发现新版本，正在更新程序..."), lines.end());
  EXPECT_EQ(lines.back(), "程序已更新到最新版本。");
}

TEST_F(UpdaterTest, EveryFailedCheckLeavesTheProgramUntouched) {
  struct Case {
    const char* name;
    void (*setUp)(UpdaterTest&);
    bool downloads;
  };
  const Case cases[] = {
      {"nothing published", [](UpdaterTest& t) { t.client.offer = base::makeError("NOT_FOUND"); }, false},
      {"no signed note", [](UpdaterTest& t) { t.client.offer->PublishNote.clear(); }, false},
      {"a version text with a line of its own",
       [](UpdaterTest& t) { t.client.offer->Version = "9.9.9\n2026/01/01 00:00:00 forged"; }, false},
      {"note signed by a stranger",
       [](UpdaterTest& t) {
         t.client.offer->PublishNote =
             *SignPublishNote({"app", "1.1.1", t.client.offer->ProgramHash}, rsaKeyPair(1).privatePem);
       },
       false},
      {"note for another file",
       [](UpdaterTest& t) {
         t.client.offer->PublishNote = offerFor(t.oldProgram, rsaKeyPair(0).privatePem).PublishNote;
       },
       false},
      {"same version", [](UpdaterTest& t) { t.client.offer->Version = "1.1.0"; }, false},
      {"hash signed by a stranger",
       [](UpdaterTest& t) {
         t.client.offer->SignData = offerFor(t.newProgram, rsaKeyPair(1).privatePem).SignData;
       },
       true},
      {"served file differs from the hash", [](UpdaterTest& t) { t.http.body = pattern(5000, 3); }, true},
      {"download cut short", [](UpdaterTest& t) { t.http.cutAfter = 100; }, true},
      {"no public key set", [](UpdaterTest& t) { t.publicKey.clear(); }, false},
      {"old name cannot be made", [](UpdaterTest& t) { t.files.failLink = true; }, true},
  };
  for (const auto& c : cases) {
    SetUp();
    c.setUp(*this);
    EXPECT_FALSE(update()) << c.name;
    EXPECT_EQ(files.files.at(kProgram), oldProgram) << c.name;
    EXPECT_FALSE(files.files.count(oldPathOf(kProgram))) << c.name;
    EXPECT_EQ(!http.requests.empty(), c.downloads) << c.name;
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("forged"), std::string::npos) << line;
  }
}

// What the publisher signed, offered again under this program's name and a
// higher version: nothing is fetched, and the log says why.
TEST_F(UpdaterTest, RefusesASignedProgramOfferedAsSomethingElse) {
  struct Case {
    const char* name;
    ProgramInfo offer;
    const char* why;
  };
  const Case cases[] = {
      {"an older build as 9.9.9", offerFor(newProgram, rsaKeyPair(0).privatePem, "app", "1.0.9"),
       "update to 9.9.9 refused: the signed note gives version 1.0.9, not 9.9.9"},
      {"this version as 9.9.9", offerFor(newProgram, rsaKeyPair(0).privatePem, "app", "1.1.0"),
       "update to 9.9.9 refused: the signed note gives version 1.1.0, not 9.9.9"},
      {"another program as 9.9.9", offerFor(newProgram, rsaKeyPair(0).privatePem, "desk", "1.1.1"),
       "update to 9.9.9 refused: the signed note is for desk, not app"},
  };
  for (const auto& c : cases) {
    SetUp();
    client.offer = c.offer;
    client.offer->Version = "9.9.9";
    EXPECT_FALSE(update()) << c.name;
    EXPECT_EQ(files.files.at(kProgram), oldProgram) << c.name;
    EXPECT_TRUE(http.requests.empty()) << c.name;
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.why), lines.end()) << c.name;
  }
}

}  // namespace
}  // namespace vez::updatetools
