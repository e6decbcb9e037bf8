// The peer client's kept channels: one per peer, reused, dropped when idle,
// after a failure, or to make room; and a peer that restarts is reached by
// the very next call.
#include "rpc/peer_channels.hpp"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desk/file_transfer.hpp"
#include "platform/posix/event_loop.hpp"
#include "platform/posix/posix_file_access.hpp"
#include "platform/posix/system_clock.hpp"
#include "platform/posix/worker_pool.hpp"
#include "rpc/file_peer_client.hpp"
#include "rpc/file_service_host.hpp"
#include "vez_test/fake_clock.hpp"

namespace vez::rpc {
namespace {

struct CountingFactory {
  int made = 0;
  ChannelFactory factory() {
    return [this](const std::string& url) -> base::Result<ChannelPtr> {
      ++made;
      // Channels connect at their first call only: none is made here.
      return grpc::CreateChannel(url, grpc::InsecureChannelCredentials());
    };
  }
};

std::string urlOf(int i) { return "127.0.0.1:" + std::to_string(1000 + i); }

TEST(PeerChannels, OneChannelPerPeerUntilIdleOrDropped) {
  testing::FakeClock clock;
  CountingFactory count;
  PeerChannels channels(clock, count.factory());
  auto a = channels.get(urlOf(0));
  ASSERT_TRUE(a.ok());
  clock.advance(PeerChannels::kIdleTimeout - std::chrono::seconds(1));
  EXPECT_EQ(*channels.get(urlOf(0)), *a) << "a channel in use is kept";
  EXPECT_NE(*channels.get(urlOf(1)), *a) << "each peer has its own";
  EXPECT_EQ(count.made, 2);

  // Dropping a channel that was already replaced leaves the new one.
  channels.drop(urlOf(0), *a);
  auto b = channels.get(urlOf(0));
  EXPECT_NE(*b, *a);
  channels.drop(urlOf(0), *a);
  EXPECT_EQ(*channels.get(urlOf(0)), *b);

  // Unused for the idle time: gone at the next call, whichever peer it is for.
  clock.advance(PeerChannels::kIdleTimeout);
  EXPECT_NE(*channels.get(urlOf(0)), *b);
  EXPECT_EQ(channels.size(), 1u);
}

TEST(PeerChannels, TheLeastRecentlyUsedPeerMakesRoom) {
  testing::FakeClock clock;
  CountingFactory count;
  PeerChannels channels(clock, count.factory());
  auto first = channels.get(urlOf(0));
  for (int i = 1; i < int(PeerChannels::kMaxPeers); ++i) {
    clock.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(channels.get(urlOf(i)).ok());
  }
  clock.advance(std::chrono::milliseconds(10));
  auto kept = channels.get(urlOf(0));  // now the most recent; peer 1 is the oldest
  EXPECT_EQ(*kept, *first);
  auto lastMade = count.made;
  ASSERT_TRUE(channels.get(urlOf(99)).ok());
  EXPECT_EQ(channels.size(), PeerChannels::kMaxPeers);
  EXPECT_EQ(*channels.get(urlOf(0)), *first);
  EXPECT_EQ(count.made, lastMade + 1);
  ASSERT_TRUE(channels.get(urlOf(1)).ok());
  EXPECT_EQ(count.made, lastMade + 2) << "peer 1 was dropped to make room";
}

TEST(PeerChannels, FailingFactoryIsReportedAndNothingIsKept) {
  testing::FakeClock clock;
  PeerChannels channels(
      clock, [](const std::string&) -> base::Result<ChannelPtr> { return base::makeError("no such host"); });
  auto got = channels.get("nowhere:6238");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "no such host");
  EXPECT_EQ(channels.size(), 0u);
}

class NoEvents final : public desk::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

// A file service on a fixed loopback port that can go away and come back.
class RestartingPeer {
 public:
  RestartingPeer() : loopThread_([this] { loop.run(); }) {}
  ~RestartingPeer() {
    stopServing();
    loop.stop();
    loopThread_.join();
  }
  int serve(int port) {
    host = std::make_unique<FileServiceHost>(transfer.service(),
                                             [this](base::Task t) { loop.postFromAnyThread(std::move(t)); });
    return host->start("127.0.0.1:" + std::to_string(port)).valueOr(0);
  }
  void stopServing() {
    if (host) host->shutdown();
    host.reset();
  }

  platform::SystemClock clock;
  platform::EventLoop loop{clock};
  platform::PosixFileAccess files;
  NoEvents events;
  platform::WorkerPool pool{loop, 2};
  GrpcPeerCaller caller{pool, clock};
  desk::FileTransfer transfer{loop, files, caller, events};
  std::unique_ptr<FileServiceHost> host;

 private:
  std::thread loopThread_;
};

TEST(PeerChannels, APeerThatRestartsIsReachedByTheNextCall) {
  RestartingPeer peer;
  RestartingPeer caller;
  int port = peer.serve(0);
  ASSERT_GT(port, 0);
  std::string url = "127.0.0.1:" + std::to_string(port);
  auto test = [&] {
    auto answer = std::make_shared<std::promise<desk::PeerAnswer>>();
    caller.caller.testConnection(url, [answer](desk::PeerAnswer a) { answer->set_value(std::move(a)); });
    return answer->get_future().get();
  };
  EXPECT_TRUE(test().value);
  peer.stopServing();
  EXPECT_FALSE(test().ok());
  ASSERT_EQ(peer.serve(port), port);
  // The failed call dropped the channel: this one connects afresh instead of
  // failing fast while the old channel waits out its reconnect back-off.
  auto again = test();
  EXPECT_TRUE(again.ok()) << again.message;
  EXPECT_TRUE(again.value);
}

// A call the pool cannot queue still answers, on the loop: a download that
// waits for its slice would otherwise hold its slot for ever.
TEST(PeerChannels, ACallThePoolRefusesAnswersAsUnreachable) {
  platform::SystemClock clock;
  platform::EventLoop loop{clock};
  platform::WorkerPool full{loop, 1, 0};  // a queue of none refuses every job
  GrpcPeerCaller caller{full, clock};
  std::vector<desk::PeerAnswer> answers;
  loop.post([&] {
    caller.testConnection("127.0.0.1:1", [&](desk::PeerAnswer a) {
      answers.push_back(std::move(a));
      loop.stop();
    });
  });
  loop.after(std::chrono::seconds(10), [&] { loop.stop(); });  // bound
  loop.run();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok());
  EXPECT_EQ(answers[0].message, "worker pool full");
}

}  // namespace
}  // namespace vez::rpc
