// Two desktops in one process: A offers, B downloads, over the in-process fabric.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>

#include "desk_fakes.hpp"

namespace vez::desk {
namespace {

using testing::DeskFabric;
using testing::Desktop;
using testing::patternBytes;

constexpr const char* kPath = "/home/a/data.bin";
constexpr const char* kTarget = "/inbox/data.bin";

class TransferTest : public ::testing::Test {
 protected:
  DeskFabric fabric;
  Desktop& a = fabric.add("10.26.0.1");
  Desktop& b = fabric.add("10.26.0.2");
  std::optional<FileDescriptor> shown;  // the last offer B took

  void SetUp() override {
    b.transfer.service().setOfferListener([this](const FileDescriptor& got) { shown = got; });
  }

  // A describes and offers its file to B and B's offer is accepted into kTarget.
  FileDescriptor offer(std::size_t size, unsigned seed = 1) {
    a.files.files[kPath].data = patternBytes(size, seed);
    auto d = a.transfer.GetFileDescriptor(a.ip, "alice", kPath);
    EXPECT_TRUE(d.ok()) << d.message();
    shown.reset();
    bool taken = false;
    a.transfer.SendFile(b.ip, *d, [&](const SendFailure* f) { taken = f == nullptr; });
    fabric.run();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(shown.has_value());
    return shown.value_or(*d);
  }

  // Starts B's download; the result lands in result once it ends.
  void receive(const FileDescriptor& d) {
    b.transfer.ReceiveFile(d, kTarget, [this](bool complete) { result = complete; });
  }

  std::optional<bool> result;
};

// Hands the pieces out as a host with three cores might finish them: the
// last first.
class ReversedForkJoin final : public base::ForkJoin {
 public:
  std::size_t width() const override { return 3; }
  void runAll(std::span<const std::function<void()>> pieces) override {
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) (*it)();
  }
};

// A file is described the same whether its groups of slices are hashed one
// after the other or handed out side by side, at every length around a
// group's and a slice's edges.
TEST_F(TransferTest, DescribingSideBySideGivesTheSameSlices) {
  constexpr auto kGroup = kSliceBytes * static_cast<std::int64_t>(FileTransfer::kHashGroup);
  static ReversedForkJoin sideBySide;  // outlives the transfer that uses it
  b.transfer.setHashing(sideBySide);
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{1}, kSliceBytes, kGroup - 1, kGroup, kGroup + 1,
                            3 * kGroup, 7 * kGroup + kSliceBytes + 5}) {
    SCOPED_TRACE(size);
    a.files.files[kPath].data = patternBytes(static_cast<std::size_t>(size), static_cast<unsigned>(size));
    b.files.files[kPath] = a.files.files[kPath];
    auto one = a.transfer.GetFileDescriptor(a.ip, "alice", kPath);
    auto many = b.transfer.GetFileDescriptor(a.ip, "alice", kPath);
    ASSERT_TRUE(one.ok() && many.ok());
    EXPECT_EQ(ToJson(*many), ToJson(*one));
    EXPECT_EQ(many->FileSize, size);
    EXPECT_EQ(static_cast<std::int64_t>(many->DataInfo.size()), (size + kSliceBytes - 1) / kSliceBytes);
  }
}

TEST_F(TransferTest, FilesOfEveryShapeArriveWhole) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t(kSliceBytes),
                           std::size_t(kSliceBytes + 1), std::size_t(13 * kSliceBytes + 77)}) {
    SCOPED_TRACE(size);
    b.files.files.erase(kTarget);
    result.reset();
    FileDescriptor d = offer(size, static_cast<unsigned>(size));
    EXPECT_EQ(d.DataInfo.size(), (size + kSliceBytes - 1) / kSliceBytes);
    EXPECT_EQ(d.FromIP, a.ip);
    b.files.reads = 0;
    receive(d);
    fabric.run();
    ASSERT_EQ(result, true);
    EXPECT_EQ(b.files.reads, 0) << "a new target has nothing to resume from";
    EXPECT_EQ(b.files.files[kTarget].data, a.files.files[kPath].data);
    auto last = b.events.named("ReceiveProgress").back();
    EXPECT_EQ(last["Value"], size);
    EXPECT_EQ(last["Max"], size);
    EXPECT_FALSE(b.transfer.state().receiving);
    if (size > 0) {
      EXPECT_EQ(a.events.named("SendProgress").back()["Value"], size);
      EXPECT_FALSE(a.transfer.state().sending);
    }
  }
  EXPECT_EQ(b.events.named("SendFile").back()["FileSizeDesp"], "3.3M");
}

TEST_F(TransferTest, AnOfferDuringADownloadIsAnsweredBusy) {
  FileDescriptor d = offer(3 * kSliceBytes);
  fabric.down = true;  // the download stalls, retrying
  receive(d);
  fabric.run(std::chrono::seconds(1));
  ASSERT_TRUE(b.transfer.state().receiving);
  fabric.down = false;
  auto offersShown = b.events.named("SendFile").size();
  a.files.files["/home/a/other"].data = patternBytes(10);
  auto other = a.transfer.GetFileDescriptor(a.ip, "alice", "/home/a/other");
  std::optional<int> code;
  a.transfer.SendFile(b.ip, *other, [&](const SendFailure* f) { code = f ? f->code : 0; });
  fabric.run(std::chrono::milliseconds(50));
  EXPECT_EQ(code, kCodeBusy);
  EXPECT_EQ(b.events.named("SendFile").size(), offersShown);
  EXPECT_EQ(a.events.named("TestConnection").back(), kBusyText);
  // The refused file is not served to anyone.
  auto refused = a.transfer.service().OnDownload(ToJson(other->DataInfo.at(0)), "/home/a/other", b.ip);
  EXPECT_EQ(refused.code, ServiceCode::kPermissionDenied);
}

TEST_F(TransferTest, CancelOnEitherSideEndsTheDownload) {
  for (bool bySender : {true, false}) {
    SCOPED_TRACE(bySender ? "sender cancels" : "receiver cancels");
    result.reset();
    b.files.files.erase(kTarget);
    a.events.events.clear();
    b.events.events.clear();
    FileDescriptor d = offer(40 * kSliceBytes);
    receive(d);
    // Cancel once a few slices are in.
    b.caller.onSlice = [&, done = 0](PeerAnswer&, std::int64_t) mutable {
      if (++done != 5) return;
      if (bySender) {
        a.transfer.CancelSend(d);
      } else {
        b.transfer.CancelReceive(d);
      }
    };
    fabric.run();
    b.caller.onSlice = nullptr;
    EXPECT_EQ(result, false);
    EXPECT_FALSE(b.events.named("CancelReceive").empty());
    EXPECT_FALSE(a.events.named("CancelSend").empty());
    EXPECT_LT(b.caller.downloads, 40);
    // The sender refuses every further slice of the cancelled file.
    auto later = a.transfer.service().OnDownload(ToJson(d.DataInfo.at(30)), kPath, b.ip);
    EXPECT_EQ(later.code, ServiceCode::kCancel);
    EXPECT_EQ(later.message, "Cancel");
    b.caller.downloads = 0;
  }
}

TEST_F(TransferTest, DecliningAnOfferTellsTheSenderOnce) {
  FileDescriptor d = offer(kSliceBytes);
  b.transfer.CancelReceive(d);
  b.transfer.CancelReceive(d);  // the dialog's "×" after "取消接收"
  fabric.run();
  EXPECT_EQ(a.events.named("CancelSend"), std::vector<nlohmann::json>{"data.bin"});
  EXPECT_EQ(b.events.named("CancelReceive"), std::vector<nlohmann::json>{"data.bin"});
  auto later = a.transfer.service().OnDownload(ToJson(d.DataInfo.at(0)), kPath, b.ip);
  EXPECT_EQ(later.code, ServiceCode::kCancel) << "the sender serves the declined file no more";
  receive(d);
  fabric.run();
  EXPECT_EQ(result, false) << "a declined offer cannot be taken afterwards";
  EXPECT_FALSE(b.files.files.contains(kTarget));
}

TEST_F(TransferTest, AWithdrawnOfferCannotBeAccepted) {
  FileDescriptor d = offer(3 * kSliceBytes);
  std::optional<bool> offered;
  b.transfer.CheckOffer(d, [&](bool ok) { offered = ok; });
  fabric.run();
  EXPECT_EQ(offered, true) << "a standing offer";
  EXPECT_TRUE(b.events.named("CancelReceive").empty());

  a.transfer.CancelSend(d);  // "停止发送" before the receiver answered
  offered.reset();
  b.transfer.CheckOffer(d, [&](bool ok) { offered = ok; });
  fabric.run();
  EXPECT_EQ(offered, false);
  EXPECT_EQ(b.events.named("CancelReceive"), std::vector<nlohmann::json>{"data.bin"});
  receive(d);
  fabric.run();
  EXPECT_EQ(result, false);
  EXPECT_FALSE(b.files.files.contains(kTarget)) << "no empty file for a file that never comes";
}

TEST_F(TransferTest, AFinishedTransferIsNotDownloadedAgain) {
  FileDescriptor d = offer(5 * kSliceBytes);
  receive(d);
  fabric.run();
  ASSERT_EQ(result, true);
  result.reset();
  b.caller.downloads = 0;
  receive(d);  // "接收文件" once more on the same offer
  fabric.run();
  EXPECT_EQ(result, false);
  EXPECT_EQ(b.caller.downloads, 0);
  EXPECT_TRUE(a.events.named("CancelSend").empty());
  b.transfer.CancelReceive(d);  // closing the dialog afterwards
  fabric.run();
  EXPECT_TRUE(a.events.named("CancelSend").empty()) << "a finished transfer is not reported as declined";
}

TEST_F(TransferTest, ADownloadResumesWithWhatIsAlreadyOnDisk) {
  FileDescriptor d = offer(20 * kSliceBytes + 3);
  receive(d);
  // The sender goes away after 8 slices; the receiver retries until cancelled.
  b.caller.onSlice = [&, n = 0](PeerAnswer&, std::int64_t) mutable {
    if (++n == 8) fabric.down = true;
  };
  fabric.run(std::chrono::seconds(2));
  EXPECT_FALSE(result.has_value());
  b.transfer.CancelReceive(d);
  fabric.run();
  ASSERT_EQ(result, false);
  b.caller.onSlice = nullptr;
  fabric.down = false;

  // Offered again, only the missing slices move.
  d = offer(20 * kSliceBytes + 3);
  result.reset();
  b.caller.downloads = 0;
  receive(d);
  fabric.run();
  ASSERT_EQ(result, true);
  EXPECT_EQ(b.files.files[kTarget].data, a.files.files[kPath].data);
  EXPECT_LE(b.caller.downloads, 21 - 8);

  // Once complete, the same file offered again fetches nothing and still reports the end.
  d = offer(20 * kSliceBytes + 3);
  result.reset();
  b.caller.downloads = 0;
  receive(d);
  fabric.run();
  EXPECT_EQ(result, true);
  EXPECT_EQ(b.caller.downloads, 0);
  EXPECT_EQ(b.events.named("ReceiveProgress").back()["Value"], d.FileSize);
}

// What is already on disk is read and hashed several slices at a time, yet
// judged slice by slice: only what differs from the offer moves.
TEST_F(TransferTest, ResumptionFetchesExactlyTheSlicesThatDiffer) {
  constexpr auto kSlice = static_cast<std::size_t>(kSliceBytes);
  struct Case {
    const char* name;
    std::function<void(base::Bytes&)> damage;  // applied to a whole copy of the file
    int fetched;
  } cases[] = {
      {"one byte wrong in the first batch", [](base::Bytes& f) { f[5 * kSlice + 9] ^= 0x40; }, 1},
      {"one byte wrong in the last batch", [](base::Bytes& f) { f[18 * kSlice] ^= 0x40; }, 1},
      {"two slices zeroed", [](base::Bytes& f) { std::fill_n(f.begin() + 3 * kSlice, 2 * kSlice, 0); }, 2},
      {"cut inside slice 10", [](base::Bytes& f) { f.resize(10 * kSlice + 100); }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    FileDescriptor d = offer(20 * kSlice);
    b.files.files[kTarget].data = a.files.files[kPath].data;
    c.damage(b.files.files[kTarget].data);
    b.caller.downloads = 0;
    receive(d);
    fabric.run();
    ASSERT_EQ(result, true);
    EXPECT_EQ(b.files.files[kTarget].data, a.files.files[kPath].data);
    EXPECT_EQ(b.caller.downloads, c.fetched);
  }
}

TEST_F(TransferTest, ALongerOldTargetIsCutToTheOfferedSize) {
  FileDescriptor d = offer(kSliceBytes + 10);
  // The old target holds this file's bytes followed by leftovers.
  b.files.files[kTarget].data = a.files.files[kPath].data;
  b.files.files[kTarget].data.resize(3 * kSliceBytes, 0xEE);
  receive(d);
  fabric.run();
  ASSERT_EQ(result, true);
  EXPECT_EQ(b.files.files[kTarget].data, a.files.files[kPath].data);
}

TEST_F(TransferTest, ACorruptedSliceIsFetchedAgain) {
  FileDescriptor d = offer(4 * kSliceBytes);
  int corrupted = 0;
  b.caller.onSlice = [&](PeerAnswer& answer, std::int64_t index) {
    if (index == 2 && corrupted++ == 0) answer.data[100] ^= 0xFF;
  };
  receive(d);
  fabric.run();
  ASSERT_EQ(result, true);
  EXPECT_EQ(corrupted, 2);
  EXPECT_EQ(b.caller.downloads, 5);
  EXPECT_EQ(b.files.files[kTarget].data, a.files.files[kPath].data);
}

// Answers are checked together, up to Download::kCheckBatch at a time:
// every slice is written exactly once, a wrong one alone is fetched again,
// the short last batch is not left waiting, the requests out never pass
// kSlots and the answers held never pass kCheckBatch.
TEST_F(TransferTest, AnswersCheckedInBatchesAreEachWrittenOnce) {
  constexpr auto kSlots = static_cast<int>(Download::kSlots);
  constexpr auto kBatch = static_cast<int>(Download::kCheckBatch);
  std::set<std::int64_t> wholeBatch;
  for (std::int64_t i = 0; i < kBatch; ++i) wholeBatch.insert(i);
  struct Case {
    const char* name;
    int slices;
    std::set<std::int64_t> wrong;  // corrupted once each
  } cases[] = {
      {"full batches and a short last one", 2 * kBatch + 5, {}},
      {"one wrong slice inside a batch", kBatch + 3, {3}},
      {"a wrong slice in the short last batch", kBatch + 4, {kBatch + 2}},
      {"fewer slices than a batch, one wrong", 8, {7}},
      {"a whole batch wrong", kBatch, wholeBatch},
      {"a single slice, wrong", 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    b.files.files.erase(kTarget);
    FileDescriptor d = offer(c.slices * kSliceBytes - 5, static_cast<unsigned>(c.slices));
    b.caller.downloads = 0;
    std::set<std::int64_t> corrupted;
    int answered = 0;
    int mostOut = 0;
    int mostHeld = 0;  // answers in, minus slices written and wrong answers
    b.caller.onSlice = [&](PeerAnswer& answer, std::int64_t index) {
      int written = static_cast<int>(b.events.named("ReceiveProgress").size());
      mostOut = std::max(mostOut, b.caller.downloads - answered);
      mostHeld = std::max(mostHeld, answered - written - static_cast<int>(corrupted.size()));
      ++answered;
      if (c.wrong.contains(index) && corrupted.insert(index).second) answer.data[7] ^= 0x01;
    };
    receive(d);
    b.events.events.clear();  // from here, one report per slice written
    fabric.run();
    b.caller.onSlice = nullptr;
    ASSERT_EQ(result, true);
    EXPECT_EQ(b.files.files[kTarget].data, a.files.files[kPath].data);
    EXPECT_EQ(b.caller.downloads, c.slices + static_cast<int>(c.wrong.size()));
    // Each slice written once, then the final report.
    EXPECT_EQ(b.events.named("ReceiveProgress").size(), static_cast<std::size_t>(c.slices) + 1);
    EXPECT_EQ(mostOut, std::min(c.slices, kSlots));
    EXPECT_LE(mostHeld, kBatch);
  }
}

// While the only slice still out fails and waits for its retry, the answers
// held are checked and written: a sender gone for good must not take them.
TEST_F(TransferTest, AnswersHeldAreWrittenWhileARetryWaits) {
  FileDescriptor d = offer(8 * kSliceBytes);
  receive(d);
  b.events.events.clear();
  b.caller.onSlice = [](PeerAnswer& answer, std::int64_t index) {
    if (index == 7) answer = PeerAnswer{14, "connection lost", {}, false};
  };
  fabric.run(std::chrono::seconds(1));
  b.caller.onSlice = nullptr;
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(b.events.named("ReceiveProgress").size(), 7u);
  const auto& sent = a.files.files[kPath].data;
  EXPECT_EQ(b.files.files[kTarget].data, base::Bytes(sent.begin(), sent.begin() + 7 * kSliceBytes));
  b.transfer.CancelReceive(d);
  fabric.run();
  EXPECT_EQ(result, false);
}

// Answers held for the next check are dropped when either side cancels.
TEST_F(TransferTest, ACancelWritesNoneOfTheAnswersHeld) {
  for (bool bySender : {true, false}) {
    SCOPED_TRACE(bySender ? "sender cancels" : "receiver cancels");
    result.reset();
    b.files.files.erase(kTarget);
    FileDescriptor d = offer(20 * kSliceBytes);
    receive(d);
    b.events.events.clear();
    // Two whole answers are held when the third brings the cancel.
    b.caller.onSlice = [&, n = 0](PeerAnswer& answer, std::int64_t) mutable {
      if (++n != 3) return;
      if (bySender) {
        a.transfer.CancelSend(d);
        answer = PeerAnswer{kCodeCancel, "Cancel", {}, false};
      } else {
        b.transfer.CancelReceive(d);
      }
    };
    fabric.run();
    b.caller.onSlice = nullptr;
    EXPECT_EQ(result, false);
    EXPECT_TRUE(b.files.files[kTarget].data.empty());
    EXPECT_EQ(b.events.named("ReceiveProgress").size(), 0u);
    EXPECT_FALSE(b.events.named("CancelReceive").empty());
  }
}

TEST_F(TransferTest, AWriteFailureCancelsOnBothSides) {
  FileDescriptor d = offer(3 * kSliceBytes);
  b.files.failWrites = true;
  receive(d);
  fabric.run();
  EXPECT_EQ(result, false);
  EXPECT_FALSE(b.events.named("CancelReceive").empty());
  EXPECT_FALSE(a.events.named("CancelSend").empty());
}

TEST_F(TransferTest, SpeedIsComputedOnEveryTenthSlice) {
  FileDescriptor d = offer(25 * kSliceBytes);
  receive(d);
  fabric.run();
  ASSERT_EQ(result, true);
  auto received = b.events.named("ReceiveProgress");
  // Offer (0), accept (0), 25 slices, the final report.
  ASSERT_EQ(received.size(), 28u);
  for (std::size_t n = 1; n <= 25; ++n) {
    const auto& record = received[n + 1];
    bool computed = n >= 10;
    EXPECT_EQ(record["Speed"].get<std::string>().empty(), !computed) << n;
  }
  // The end carries the whole transfer's time and average speed, and no remaining time.
  EXPECT_EQ(received.back()["TotalTime"].get<std::string>().rfind("已用时", 0), 0u);
  EXPECT_FALSE(received.back()["Speed"].get<std::string>().empty());
  EXPECT_EQ(received.back()["EstimateTime"], "");
  auto sent = a.events.named("SendProgress");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["Value"], sent.back()["Max"]);
  EXPECT_EQ(sent.back()["TotalTime"].get<std::string>().rfind("已用时", 0), 0u);
  // The sender's texts appear with the tenth report and stay.
  EXPECT_TRUE(sent[9]["TotalTime"].get<std::string>().empty());
  EXPECT_EQ(sent[10]["TotalTime"].get<std::string>().rfind("已用时", 0), 0u);
  EXPECT_EQ(sent[11]["TotalTime"], sent[10]["TotalTime"]);
}

TEST_F(TransferTest, TestConnectionTellsWhetherThePeerAnswers) {
  a.transfer.TestConnection(b.ip);
  a.transfer.TestConnection("10.26.0.99");
  fabric.run();
  auto texts = a.events.named("TestConnection");
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "正在检测专用连线, 请稍侯......");
  EXPECT_EQ(texts[2], "✅连线成功!");
  EXPECT_EQ(texts[3], "❌连线失败!");
}

}  // namespace
}  // namespace vez::desk
