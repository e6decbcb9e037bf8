#include "updatetools/publisher.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "updatetools/publish_note.hpp"
#include "updatetools/signature.hpp"
#include "vez_test/log_capture.hpp"
#include "vez_test/rsa_key_pairs.hpp"

namespace vez::updatetools {
namespace {

using fakes::pattern;
using testing::rsaKeyPair;

TEST(Publication, FirstMessageIsSignedAndAddressed) {
  const base::Bytes program = pattern(300);
  auto first =
      makePublication(program, "abc.linux.amd64.desktop", "1.1.1", "10.0.0.1:8031", rsaKeyPair(0).privatePem);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(first->DownloadURL, "http://10.0.0.1:8031/programs/abc.linux.amd64.desktop-1.1.1");
  EXPECT_EQ(first->ProgramHash, ProgramHash(program));
  EXPECT_TRUE(CheckProgramSign(first->ProgramHash, first->SignData, rsaKeyPair(0).publicPem).ok());
  EXPECT_TRUE(CheckPublishNote(first->PublishNote, {"abc.linux.amd64.desktop", "1.1.1", first->ProgramHash},
                               rsaKeyPair(0).publicPem)
                  .ok());
  EXPECT_TRUE(first->ProgramData.empty());
  EXPECT_FALSE(makePublication(program, "a", "1", "s", {}).ok());
  EXPECT_FALSE(makePublication(program, "a", "1", "s", rsaKeyPair(0).publicPem).ok());
}

struct Sent {
  std::vector<std::size_t> dataSizes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  bool result = false;
};

Sent publish(std::size_t size, fakes::FakeUpdateClient& client) {
  Sent sent;
  ProgramInfo first;
  first.ProgramID = "app";
  first.Version = "1.1.1";
  const base::Bytes program = pattern(size);
  sent.result = PublishProgram(client, first, program, [&](std::uint64_t offset, std::uint64_t total) {
    sent.progress.push_back({offset, total});
  });
  base::Bytes joined;
  for (const auto& m : client.received) {
    sent.dataSizes.push_back(m.ProgramData.size());
    joined.insert(joined.end(), m.ProgramData.begin(), m.ProgramData.end());
  }
  if (sent.result) {
    EXPECT_EQ(joined, program);
  }
  return sent;
}

TEST(PublishProgram, OnePieceTravelsInTheFirstMessage) {
  constexpr std::size_t MiB = kPublishPieceBytes;
  struct Case {
    std::size_t size;
    std::vector<std::size_t> dataSizes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  };
  const Case cases[] = {
      {MiB, {MiB}, {{MiB, MiB}}},
      {MiB + 1, {0, MiB, 1}, {{0, MiB + 1}, {MiB, MiB + 1}}},
      {3 * MiB, {0, MiB, MiB, MiB}, {{0, 3 * MiB}, {MiB, 3 * MiB}, {2 * MiB, 3 * MiB}}},
      {10, {10}, {{10, 10}}},
  };
  for (const auto& c : cases) {
    fakes::FakeUpdateClient client;
    Sent sent = publish(c.size, client);
    EXPECT_TRUE(sent.result) << c.size;
    EXPECT_EQ(sent.dataSizes, c.dataSizes) << c.size;
    EXPECT_EQ(sent.progress, c.progress) << c.size;
    EXPECT_EQ(client.received[0].ProgramID, "app");
    for (std::size_t i = 1; i < client.received.size(); ++i)
      EXPECT_TRUE(client.received[i].ProgramID.empty());
  }
}

TEST(PublishProgram, FailuresAreFalseAndLogged) {
  testing::LogCapture log;
  fakes::FakeUpdateClient refused;
  refused.answer = false;
  EXPECT_FALSE(publish(10, refused).result);

  fakes::FakeUpdateClient broken;
  broken.failSendAt = 1;
  Sent sent = publish(kPublishPieceBytes + 1, broken);
  EXPECT_FALSE(sent.result);
  EXPECT_EQ(broken.received.size(), 1u);
  EXPECT_EQ(log.lines().back(), "127.0.0.1:8031 send failed");
}

}  // namespace
}  // namespace vez::updatetools
