// The file service over real gRPC on loopback: the program's own status codes
// as the installed gRPC delivers them, a whole transfer between two desktops,
// and a hostile caller asking for what was never offered.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "comnunication.grpc.pb.h"
#include "desk/file_transfer.hpp"
#include "platform/posix/event_loop.hpp"
#include "platform/posix/posix_file_access.hpp"
#include "platform/posix/system_clock.hpp"
#include "platform/posix/worker_pool.hpp"
#include "rpc/file_peer_client.hpp"
#include "rpc/file_service_host.hpp"
#include "vez_test/temp_dir.hpp"

namespace vez::rpc {
namespace {

class NoEvents final : public desk::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

// One desktop with its own loop thread, listening on 127.0.0.1 on a free port.
class LiveDesk {
 public:
  LiveDesk() : loopThread_([this] { loop.run(); }) {
    auto bound = host.start("127.0.0.1:0");
    EXPECT_TRUE(bound.ok()) << bound.message();
    port = bound.valueOr(0);
  }
  ~LiveDesk() {
    host.shutdown();
    loop.stop();
    loopThread_.join();
  }
  template <class F>
  auto onLoop(F f) {
    std::promise<decltype(f())> result;
    loop.postFromAnyThread([&] { result.set_value(f()); });
    return result.get_future().get();
  }
  std::string url() const { return "127.0.0.1:" + std::to_string(port); }

  platform::SystemClock clock;
  platform::EventLoop loop{clock};
  platform::PosixFileAccess files;
  NoEvents events;
  platform::WorkerPool pool{loop, 8};
  GrpcPeerCaller caller{pool, clock};
  desk::FileTransfer transfer{loop, files, caller, events};
  FileServiceHost host{transfer.service(), [this](base::Task t) { loop.postFromAnyThread(std::move(t)); }};
  int port = 0;

 private:
  std::thread loopThread_;
};

// Calls through the client adapter and waits for the answer.
desk::PeerAnswer await(const std::function<void(desk::PeerDone)>& call) {
  auto answer = std::make_shared<std::promise<desk::PeerAnswer>>();
  call([answer](desk::PeerAnswer a) { answer->set_value(std::move(a)); });
  return answer->get_future().get();
}

TEST(FileServiceRpc, BusyAndCancelAreRecognisedWhateverCodeArrives) {
  testing::TempDir dir;
  dir.write("f", "0123456789");
  LiveDesk sender;
  LiveDesk receiver;
  std::string path = dir / "f";
  auto d = sender.onLoop([&] { return sender.transfer.GetFileDescriptor("", "s", path); });
  ASSERT_TRUE(d.ok());

  // The raw status a peer's gRPC hands over for the program's own codes.
  auto stub =
      fs_grpc::FileService::NewStub(grpc::CreateChannel(sender.url(), grpc::InsecureChannelCredentials()));
  sender.transfer.setPeerPort(receiver.port);
  std::promise<bool> taken;
  sender.onLoop([&] {
    sender.transfer.SendFile("127.0.0.1", *d,
                             [&](const desk::SendFailure* f) { taken.set_value(f == nullptr); });
    return 0;
  });
  ASSERT_TRUE(taken.get_future().get());
  // A cancelled file answers 1002 "Cancel".
  auto viaPeer = await(
      [&](desk::PeerDone done) { receiver.caller.cancel(sender.url(), desk::ToJson(*d), std::move(done)); });
  ASSERT_TRUE(viaPeer.ok()) << viaPeer.message;
  fs_grpc::SliceDescriptor request;
  request.set_data(desk::ToJson(d->DataInfo.at(0)));
  request.set_filename(path);
  fs_grpc::SliceData slice;
  grpc::ClientContext context;
  grpc::Status raw = stub->OnDownload(&context, request, &slice);
  RecordProperty("received_code", static_cast<int>(raw.error_code()));
  EXPECT_EQ(raw.error_message(), "Cancel");
  EXPECT_TRUE(raw.error_code() == grpc::StatusCode::UNKNOWN || int(raw.error_code()) == desk::kCodeCancel)
      << raw.error_code();
  EXPECT_EQ(answerCode(raw.error_code(), raw.error_message()), desk::kCodeCancel);
  auto cancelled = await([&](desk::PeerDone done) {
    receiver.caller.download(sender.url(), path, desk::ToJson(d->DataInfo.at(0)), std::move(done));
  });
  EXPECT_EQ(cancelled.code, desk::kCodeCancel);

  // A receiver that is downloading answers 1001 with its busy text.
  testing::TempDir inbox;
  receiver.transfer.setPeerPort(1);  // nothing answers: the download retries until cancelled
  desk::FileDescriptor stalled = *d;
  stalled.FromIP = "127.0.0.1";
  receiver.onLoop([&] {
    receiver.transfer.ReceiveFile(stalled, inbox / "f", [](bool) {});
    return 0;
  });
  auto busy = await([&](desk::PeerDone done) {
    sender.caller.sendFile(receiver.url(), desk::ToJson(*d), std::move(done));
  });
  EXPECT_EQ(busy.code, desk::kCodeBusy);
  EXPECT_EQ(busy.message, desk::kBusyText);
  receiver.onLoop([&] {
    receiver.transfer.CancelReceive(stalled);
    return 0;
  });
}

TEST(FileServiceRpc, AFileCrossesAndNothingElseIsServed) {
  testing::TempDir dir;
  std::string content(3 * desk::kSliceBytes + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 1000);
  dir.write("send/data.bin", content);
  dir.write("secret", "not for peers");
  dir.write("inbox/.keep", "");
  LiveDesk sender;
  LiveDesk receiver;
  sender.transfer.setPeerPort(receiver.port);
  receiver.transfer.setPeerPort(sender.port);
  std::string path = dir / "send/data.bin";
  auto d = sender.onLoop([&] { return sender.transfer.GetFileDescriptor("", "s", path); });
  ASSERT_TRUE(d.ok());

  std::promise<desk::FileDescriptor> shown;
  receiver.transfer.service().setOfferListener(
      [&](const desk::FileDescriptor& got) { shown.set_value(got); });
  std::promise<bool> taken;
  sender.onLoop([&] {
    sender.transfer.SendFile("127.0.0.1", *d,
                             [&](const desk::SendFailure* f) { taken.set_value(f == nullptr); });
    return 0;
  });
  ASSERT_TRUE(taken.get_future().get());
  desk::FileDescriptor offer = shown.get_future().get();
  EXPECT_EQ(offer.FromIP, "127.0.0.1");

  // A hostile caller: a file never offered, and 2^40 bytes of the offered one.
  desk::SliceDescriptor secret{0, 0, 13, desk::HashSM3(base::asBytes("not for peers"))};
  desk::SliceDescriptor huge = d->DataInfo.at(0);
  huge.Length = std::int64_t{1} << 40;
  for (auto [file, slice, code] : {std::tuple{dir / "secret", secret, 7}, std::tuple{path, huge, 3}}) {
    auto answer = await([&](desk::PeerDone done) {
      receiver.caller.download(sender.url(), file, desk::ToJson(slice), std::move(done));
    });
    EXPECT_EQ(answer.code, code) << file << ": " << answer.message;
    EXPECT_TRUE(answer.data.empty());
  }
  // Bytes that are no request at all (the service parses them itself).
  grpc::GenericStub generic(grpc::CreateChannel(sender.url(), grpc::InsecureChannelCredentials()));
  grpc::Slice garbage(std::string("\xff\xff\xff"));
  grpc::ByteBuffer request(&garbage, 1);
  grpc::ByteBuffer reply;
  grpc::ClientContext context;
  std::promise<grpc::Status> refused;
  generic.UnaryCall(&context, "/fs_grpc.FileService/OnDownload", {}, &request, &reply,
                    [&](grpc::Status status) { refused.set_value(status); });
  EXPECT_EQ(refused.get_future().get().error_code(), grpc::StatusCode::INTERNAL);

  std::promise<bool> complete;
  receiver.onLoop([&] {
    receiver.transfer.ReceiveFile(offer, dir / "inbox/data.bin", [&](bool c) { complete.set_value(c); });
    return 0;
  });
  ASSERT_TRUE(complete.get_future().get());
  auto got = receiver.files.readAt(dir / "inbox/data.bin", 0, std::int64_t(content.size()) + 1);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(base::toString(*got) == content);
}

// The reply built around a slice's bytes is what protobuf would send, at
// every length of the length's varint, and it parses back to the same bytes.
TEST(FileServiceRpc, SliceRepliesAreTheMessageProtobufWouldEncode) {
  for (std::int64_t size :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{127}, std::int64_t{128}, std::int64_t{16'383},
        std::int64_t{16'384}, desk::kSliceBytes - 1, desk::kSliceBytes}) {
    base::Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    fs_grpc::SliceData expected;
    expected.set_data(bytes.data(), bytes.size());
    grpc::ByteBuffer reply = sliceReply(bytes);
    std::vector<grpc::Slice> parts;
    ASSERT_TRUE(reply.Dump(&parts).ok()) << size;
    std::string encoded;
    for (const auto& part : parts) encoded.append(reinterpret_cast<const char*>(part.begin()), part.size());
    EXPECT_EQ(encoded, expected.SerializeAsString()) << size;
    fs_grpc::SliceData parsed;
    ASSERT_TRUE(grpc::SerializationTraits<fs_grpc::SliceData>::Deserialize(&reply, &parsed).ok()) << size;
    EXPECT_TRUE(parsed.data() == expected.data()) << size;
  }
}

TEST(FileServiceRpc, CallerAddressesFromPeerTexts) {
  EXPECT_EQ(callerAddress("ipv4:10.26.0.2:51234"), "10.26.0.2");
  EXPECT_EQ(callerAddress("ipv6:[::1]:51234"), "::1");
  EXPECT_EQ(callerAddress("ipv6:%5B::1%5D:51234"), "::1");
  EXPECT_EQ(callerAddress("unix:/tmp/x"), "");
  EXPECT_EQ(callerAddress("garbage"), "");
}

}  // namespace
}  // namespace vez::rpc
