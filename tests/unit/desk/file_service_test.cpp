// What the file service answers a peer that asks for more than it was offered.
#include <gtest/gtest.h>

#include "desk_fakes.hpp"

namespace vez::desk {
namespace {

using testing::DeskFabric;
using testing::Desktop;

// Desktop a is the sender and b the receiver. SetUp leaves a with one open offer, /home/a/f to b,
// so a refusal in a test comes from whatever that test changes about the request, the caller or
// the file.
class FileServiceTest : public ::testing::Test {
 protected:
  // Declared before a and b because members are initialised in this order and both references come
  // from the fabric.
  DeskFabric fabric;
  Desktop& a = fabric.add("10.26.0.1");
  Desktop& b = fabric.add("10.26.0.2");
  FileDescriptor d;

  void SetUp() override {
    // One full slice plus 100 bytes gives two slices: index 0 of kSliceBytes and index 1 of 100.
    a.files.files["/home/a/f"].data = testing::patternBytes(kSliceBytes + 100);
    // The file exists on a but is never offered, so its refusal cannot be put down to a missing
    // file.
    a.files.files["/etc/secret"].data = testing::patternBytes(50);
    d = *a.transfer.GetFileDescriptor(a.ip, "alice", "/home/a/f");
    a.transfer.SendFile(b.ip, d, [](const SendFailure*) {});
    fabric.run();
  }
  ServiceAnswer ask(const std::string& path, const SliceDescriptor& slice, const std::string& caller) {
    return a.transfer.service().OnDownload(ToJson(slice), path, caller);
  }
};

TEST_F(FileServiceTest, OnlyOfferedSlicesGoToThePeerTheyWereOfferedTo) {
  SliceDescriptor first = d.DataInfo.at(0);
  SliceDescriptor huge = first;
  // The shift is done in 64 bits because 2^40 does not fit a 32-bit int. Offset and hash stay
  // those of the real slice, so the length alone is wrong.
  huge.Length = std::int64_t{1} << 40;
  SliceDescriptor shifted = first;
  shifted.Offset = 1;
  // Index 0, offset 0, 50 bytes and the true hash: the descriptor matches the file exactly, which
  // leaves the missing offer as the one reason to refuse it.
  SliceDescriptor secret{0, 0, 50, HashSM3(a.files.files["/etc/secret"].data)};
  struct Case {
    const char* what;
    std::string path;
    SliceDescriptor slice;
    std::string caller;
    ServiceCode code;
  } cases[] = {
      {"offered slice to its peer", "/home/a/f", first, b.ip, ServiceCode::kOk},
      {"the same slice to another peer", "/home/a/f", first, "10.26.0.3", ServiceCode::kPermissionDenied},
      {"a file never offered", "/etc/secret", secret, b.ip, ServiceCode::kPermissionDenied},
      {"2^40 bytes of an offered file", "/home/a/f", huge, b.ip, ServiceCode::kInvalidArgument},
      {"another offset", "/home/a/f", shifted, b.ip, ServiceCode::kInvalidArgument},
  };
  for (const auto& c : cases) {
    auto answer = ask(c.path, c.slice, c.caller);
    EXPECT_EQ(answer.code, c.code) << c.what << ": " << answer.message;
    if (c.code == ServiceCode::kOk) {
      EXPECT_EQ(answer.data.size(), static_cast<std::size_t>(first.Length));
    }
  }
  // The path and the caller are the offered ones, so the unreadable slice text alone decides the
  // code.
  EXPECT_EQ(a.transfer.service().OnDownload("{not json", "/home/a/f", b.ip).code,
            ServiceCode::kInvalidArgument);
}

TEST_F(FileServiceTest, AFileThatChangedOrIsNoLongerRegularIsNotServed) {
  // Flips one bit of byte 5, inside slice 0. The size stays the same, so the change shows only
  // when the bytes are hashed against the offer.
  a.files.files["/home/a/f"].data[5] ^= 1;
  auto changed = ask("/home/a/f", d.DataInfo.at(0), b.ip);
  EXPECT_EQ(changed.code, ServiceCode::kFailed);
  EXPECT_EQ(changed.message, "读取文件数据错误");
  a.files.files["/home/a/f"].regular = false;
  EXPECT_EQ(ask("/home/a/f", d.DataInfo.at(0), b.ip).code, ServiceCode::kFailed);
}

// Slices are read and checked a batch at a time; a changed slice is still
// refused while its unchanged neighbours are served, and nothing served is
// held back for a second request of the same slice.
TEST(FileServiceReadAhead, BatchesServeOnlyCheckedBytes) {
  DeskFabric fabric;
  Desktop& a = fabric.add("10.26.0.1");
  Desktop& b = fabric.add("10.26.0.2");
  // Four slices more than one batch, so serving the file has to cross from one batch into the
  // next. The 7 bytes taken off below make the last slice shorter than the others.
  const std::size_t slices = SliceReadAhead::kBatch + 4;
  a.files.files["/home/a/big"].data = testing::patternBytes(slices * kSliceBytes - 7);
  auto d = *a.transfer.GetFileDescriptor(a.ip, "alice", "/home/a/big");
  a.transfer.SendFile(b.ip, d, [](const SendFailure*) {});
  fabric.run();
  // Copied before slice 2 is altered. It is the reference for the served bytes and later the
  // content that is put back.
  const base::Bytes original = a.files.files["/home/a/big"].data;
  // The offer's hashes, computed in groups, are each slice's own SM3.
  for (const auto& [index, s] : d.DataInfo) {
    ASSERT_EQ(s.Offset, index * kSliceBytes);
    EXPECT_EQ(s.Hash, HashSM3(base::ByteView(original.data() + s.Offset, static_cast<std::size_t>(s.Length))))
        << "slice " << index;
  }
  a.files.files["/home/a/big"].data[2 * kSliceBytes + 9] ^= 1;  // slice 2 changes after the offer
  auto& service = a.transfer.service();
  // Sends the descriptors as they were offered, so slice 2 is requested with the hash of its old
  // content.
  auto ask = [&](std::int64_t index) {
    return service.OnDownload(ToJson(d.DataInfo.at(index)), d.FilePath, b.ip);
  };
  // The counter is taken after the offer, so reads made while describing the file do not enter the
  // difference.
  int readsBefore = a.files.reads;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(slices); ++i) {
    auto answer = ask(i);
    if (i == 2) {
      EXPECT_EQ(answer.code, ServiceCode::kFailed);
      EXPECT_EQ(answer.message, SliceReadAhead::kChangedText);
      continue;
    }
    ASSERT_EQ(answer.code, ServiceCode::kOk) << "slice " << i << ": " << answer.message;
    const auto& s = d.DataInfo.at(i);
    EXPECT_TRUE(std::equal(answer.data.begin(), answer.data.end(), original.begin() + s.Offset)) << i;
  }
  // Every slice read once, and the refused one once more on its own when it
  // was asked for, without dropping the rest of its batch.
  EXPECT_EQ(a.files.reads - readsBefore, static_cast<int>(slices) + 1);
  // With the old bytes back, slice 2 matches its offered hash again without a new offer.
  a.files.files["/home/a/big"].data = original;
  EXPECT_EQ(ask(2).code, ServiceCode::kOk);  // restored: read again, not remembered as refused
  EXPECT_EQ(ask(0).code, ServiceCode::kOk);  // served before: read again
}

TEST_F(FileServiceTest, ProgressAndCancelAreTakenOnlyFromTheOfferedPeer) {
  auto& service = a.transfer.service();
  EXPECT_EQ(service.OnProgress(10, 20, "/home/a/f", "10.26.0.3").code, ServiceCode::kPermissionDenied);
  EXPECT_EQ(service.OnCancel(ToJson(d), "10.26.0.3").code, ServiceCode::kPermissionDenied);
  EXPECT_TRUE(a.events.named("CancelSend").empty());
  // An empty cancel text is answered kOk even for a caller without an offer. The cancel from b
  // that follows must still find the offer in place.
  EXPECT_EQ(service.OnCancel("", "10.26.0.3").code, ServiceCode::kOk);
  EXPECT_EQ(service.OnCancel(ToJson(d), b.ip).code, ServiceCode::kOk);
  // The slice would have been served before the cancel. The code is now kCancel and not
  // kPermissionDenied, so the peer can tell a cancelled offer from one it never had.
  auto refused = ask("/home/a/f", d.DataInfo.at(0), b.ip);
  EXPECT_EQ(refused.code, ServiceCode::kCancel);
  EXPECT_EQ(a.events.named("CancelSend").back(), "/home/a/f");
  EXPECT_TRUE(service.OnTestConnection().value);
}

TEST_F(FileServiceTest, ProgressReportsArrivingOutOfOrderNeverMoveTheSendBack) {
  auto& service = a.transfer.service();
  auto max = static_cast<std::uint32_t>(d.FileSize);
  // The third value is a late report: kSliceBytes arrives after max, which is kSliceBytes + 100.
  // It is still answered kOk, but must not lower the shown value.
  for (std::uint32_t value : {std::uint32_t{kSliceBytes}, max, std::uint32_t{kSliceBytes}, max}) {
    EXPECT_EQ(service.OnProgress(value, max, "/home/a/f", b.ip).code, ServiceCode::kOk);
  }
  auto shown = a.events.named("SendProgress");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back()["Value"], max);
  // Equal neighbours are allowed, and no event per report is demanded; only a step down fails.
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_GE(shown[i]["Value"], shown[i - 1]["Value"]) << "event " << i;
  }
  // A new offer of the same file starts again from nothing.
  a.transfer.SendFile(b.ip, d, [](const SendFailure*) {});
  fabric.run();
  EXPECT_EQ(service.OnProgress(kSliceBytes, max, "/home/a/f", b.ip).code, ServiceCode::kOk);
  // This value is below the max reached earlier, so it would not be shown if the old high mark had
  // survived the new offer.
  EXPECT_EQ(a.events.named("SendProgress").back()["Value"], kSliceBytes);
}

TEST_F(FileServiceTest, OffersAreCheckedAndTheirNamesReducedToOneElement) {
  auto& service = b.transfer.service();
  FileDescriptor named = d;
  named.FileName = "../../.ssh/authorized_keys";
  std::optional<FileDescriptor> shown;
  // The listener and the SendFile event are two ways out for the same offer, and both must carry
  // the reduced name.
  service.setOfferListener([&](const FileDescriptor& got) { shown = got; });
  ASSERT_EQ(service.OnSendFile(ToJson(named), a.ip).code, ServiceCode::kOk);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->FileName, "authorized_keys");
  EXPECT_EQ(b.events.named("SendFile").back()["FileName"], "authorized_keys");
  // Counted rather than assumed, because SetUp may already have brought b an offer; the bad offers
  // below must add nothing to it.
  auto shownOffers = b.events.named("SendFile").size();

  FileDescriptor lying = d;
  // The slices now cover one byte less than the stated size, so the offer contradicts itself.
  lying.FileSize += 1;
  EXPECT_EQ(service.OnSendFile(ToJson(lying), a.ip).code, ServiceCode::kInvalidArgument);
  EXPECT_EQ(service.OnSendFile("]]", a.ip).code, ServiceCode::kInvalidArgument);
  EXPECT_EQ(b.events.named("SendFile").size(), shownOffers);
}

TEST_F(FileServiceTest, WhatCannotBeDescribedIsNotOffered) {
  // The limit itself is already refused. The fake merely reports this size, so no such amount of
  // data has to be held.
  a.files.files["/home/a/huge"].reportedSize = kMaxFileBytes;
  a.files.files["/dev/thing"].regular = false;
  // The third path is left out of the setup on purpose: naming it with files[...] would create an
  // empty entry.
  for (const char* path : {"/home/a/huge", "/dev/thing", "/home/a/missing"}) {
    EXPECT_FALSE(a.transfer.GetFileDescriptor(a.ip, "alice", path).ok()) << path;
  }
}

}  // namespace
}  // namespace vez::desk
