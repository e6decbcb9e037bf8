// The file service over real gRPC on loopback: the program's own status codes
// as the installed gRPC delivers them, a whole transfer between two desktops,
// and a hostile caller asking for what was never offered.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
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

// The platform's files, counting slice reads.
class CountingFiles final : public desk::FileAccess {
 public:
  base::Result<desk::FileFacts> facts(const std::string& path) override { return files_.facts(path); }
  base::Result<base::Bytes> readAt(const std::string& path, std::int64_t offset,
                                   std::int64_t length) override {
    ++reads;
    return files_.readAt(path, offset, length);
  }
  base::Status openForWrite(const std::string& path) override { return files_.openForWrite(path); }
  base::Status writeAt(const std::string& path, std::int64_t offset, base::ByteView data) override {
    return files_.writeAt(path, offset, data);
  }
  base::Status truncate(const std::string& path, std::int64_t size) override {
    return files_.truncate(path, size);
  }

  std::atomic<int> reads{0};

 private:
  platform::PosixFileAccess files_;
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
  CountingFiles files;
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

// Describes path on sender and offers it to 127.0.0.1, the receiver behind
// sender's peer port: the descriptor once the offer was taken, else nothing.
std::optional<desk::FileDescriptor> offerFile(LiveDesk& sender, const std::string& path) {
  auto d = sender.onLoop([&] { return sender.transfer.GetFileDescriptor("", "s", path); });
  if (!d.ok()) return std::nullopt;
  std::promise<bool> taken;
  sender.onLoop([&] {
    sender.transfer.SendFile("127.0.0.1", *d,
                             [&](const desk::SendFailure* f) { taken.set_value(f == nullptr); });
    return 0;
  });
  if (!taken.get_future().get()) return std::nullopt;
  return *d;
}

TEST(FileServiceRpc, BusyAndCancelAreRecognisedWhateverCodeArrives) {
  testing::TempDir dir;
  dir.write("f", "0123456789");
  LiveDesk sender;
  LiveDesk receiver;
  std::string path = dir / "f";
  sender.transfer.setPeerPort(receiver.port);
  auto d = offerFile(sender, path);
  ASSERT_TRUE(d);

  // The raw status a peer's gRPC hands over for the program's own codes.
  auto stub =
      fs_grpc::FileService::NewStub(grpc::CreateChannel(sender.url(), grpc::InsecureChannelCredentials()));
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
  std::promise<desk::FileDescriptor> shown;
  receiver.transfer.service().setOfferListener(
      [&](const desk::FileDescriptor& got) { shown.set_value(got); });
  auto d = offerFile(sender, path);
  ASSERT_TRUE(d);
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

// A caller that asks for many slices and reads none of its replies: the
// sender reads (and holds) only the few its budget admits, and when the
// calls are given up the service goes on serving. (A waiting call is
// skipped when its cancellation has arrived before its turn; gRPC marks
// that asynchronously, so how many are skipped is not checked.)
TEST(FileServiceRpc, ACallerThatReadsNoRepliesMakesTheSenderHoldOnlyAFew) {
  testing::TempDir dir;
  // One slice: every reply the service makes is one read of the file,
  // whatever order the requests reach it in.
  std::string content(desk::kSliceBytes, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 4096);
  dir.write("data.bin", content);
  LiveDesk sender;
  LiveDesk receiver;
  sender.transfer.setPeerPort(receiver.port);
  std::string path = dir / "data.bin";
  auto d = offerFile(sender, path);
  ASSERT_TRUE(d);

  // Requests sent as a stream that never reads (the same bytes on the wire as
  // a unary call), without windows beyond gRPC's first one: the replies stay
  // with the sender.
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  grpc::GenericStub stub(grpc::CreateCustomChannel(sender.url(), grpc::InsecureChannelCredentials(), args));
  grpc::CompletionQueue queue;
  auto step = [&queue] {
    void* tag = nullptr;
    bool ok = false;
    return queue.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + std::chrono::seconds(10)) ==
               grpc::CompletionQueue::GOT_EVENT &&
           ok;
  };
  constexpr std::size_t kCalls = 24;
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::vector<std::unique_ptr<grpc::GenericClientAsyncReaderWriter>> calls;
  const int before = sender.files.reads.load();
  for (std::size_t i = 0; i < kCalls; ++i) {
    fs_grpc::SliceDescriptor request;
    request.set_data(desk::ToJson(d->DataInfo.at(0)));
    request.set_filename(path);
    grpc::ByteBuffer bytes;
    bool own = false;
    ASSERT_TRUE(grpc::SerializationTraits<fs_grpc::SliceDescriptor>::Serialize(request, &bytes, &own).ok());
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    calls.push_back(stub.PrepareCall(contexts.back().get(), "/fs_grpc.FileService/OnDownload", &queue));
    calls.back()->StartCall(nullptr);
    ASSERT_TRUE(step());
    calls.back()->Write(bytes, nullptr);
    ASSERT_TRUE(step());
    calls.back()->WritesDone(nullptr);
    ASSERT_TRUE(step());
  }
  auto readsSoFar = [&] { return sender.files.reads.load() - before; };
  for (int waited = 0; waited < 100 && readsSoFar() < 8; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for more, were they let in
  // 8 replies held, so 8 reads.
  EXPECT_EQ(readsSoFar(), 8);

  // Given up, the waiting ones first.
  for (std::size_t i = kCalls; i-- > 0;) contexts[i]->TryCancel();
  std::vector<grpc::Status> statuses(kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) {
    calls[i]->Finish(&statuses[i], nullptr);
    step();
  }
  queue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue.Next(&tag, &ok)) {
  }

  auto answer = await([&](desk::PeerDone done) {
    receiver.caller.download(sender.url(), path, desk::ToJson(d->DataInfo.at(0)), std::move(done));
  });
  ASSERT_TRUE(answer.ok()) << answer.message;
  EXPECT_EQ(base::toString(answer.data), content);
}

// The reply built around a slice's bytes is what protobuf would send, at
// every length of the length's varint, and it parses back to the same bytes;
// its release runs once, when gRPC lets go of the bytes.
TEST(FileServiceRpc, SliceRepliesAreTheMessageProtobufWouldEncode) {
  for (std::int64_t size :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{127}, std::int64_t{128}, std::int64_t{16'383},
        std::int64_t{16'384}, desk::kSliceBytes - 1, desk::kSliceBytes}) {
    base::Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    fs_grpc::SliceData expected;
    expected.set_data(bytes.data(), bytes.size());
    int released = 0;
    {
      grpc::ByteBuffer reply = sliceReply(bytes, [&released] { ++released; });
      std::vector<grpc::Slice> parts;
      ASSERT_TRUE(reply.Dump(&parts).ok()) << size;
      std::string encoded;
      for (const auto& part : parts) encoded.append(reinterpret_cast<const char*>(part.begin()), part.size());
      EXPECT_EQ(encoded, expected.SerializeAsString()) << size;
      fs_grpc::SliceData parsed;
      ASSERT_TRUE(grpc::SerializationTraits<fs_grpc::SliceData>::Deserialize(&reply, &parsed).ok()) << size;
      EXPECT_TRUE(parsed.data() == expected.data()) << size;
      EXPECT_EQ(released, size == 0 ? 1 : 0) << size;  // the bytes are still held
    }
    EXPECT_EQ(released, 1) << size;  // once, when the last holder lets go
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
