/*
 * Exercises the local HTTP servers over real loopback connections, and the helper that runs work
 * on the event loop's thread. Both server tests follow the same order: listen yields the port,
 * serveInBackground starts answering, requests go to that port, and stop ends the service. The
 * answers come from callbacks that read atomics in the test, so changing one between requests
 * changes the next answer. The last test compares thread ids to prove where the work ran.
 */
#include "platform/http/status_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "platform/posix/event_loop.hpp"
#include "platform/posix/system_clock.hpp"

namespace vez::platform {
namespace {

TEST(StatusServer, AnswersThreePathsForAnyMethodAndNotFoundElse) {
  // Atomic because the server answers in the background while the test changes the value. Declared
  // before the server, it also outlives the callback that refers to it.
  std::atomic<bool> pulse{false};
  StatusServer server({[] { return std::string("10.8.0.7/24"); },
                       [] { return std::string("24"); },
                       [&] { return pulse.load(); },
                       {}});
  auto port = server.listen();
  ASSERT_TRUE(port.ok()) << port.message();
  server.serveInBackground(nullptr);

  httplib::Client client("127.0.0.1", *port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  auto get = [&](const char* path) {
    auto res = client.Get(path);
    // A failed request has no response to dereference; the text makes it show up as an ordinary
    // mismatch.
    return res ? std::to_string(res->status) + " " + res->body : std::string("no answer");
  };
  EXPECT_EQ(get("/getvirtualip"), "200 10.8.0.7/24");
  EXPECT_EQ(get("/getvirtualip?x=1"), "200 10.8.0.7/24");
  EXPECT_EQ(get("/getnetmask"), "200 24");
  EXPECT_EQ(get("/getpulsestatus"), "200 stoped");
  pulse = true;
  EXPECT_EQ(get("/getpulsestatus"), "200 running");
  auto posted = client.Post("/getnetmask", "ignored body", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "24");
  EXPECT_EQ(get("/other"), "404 ");
  server.stop();
}

TEST(LoopbackHttp, ExtraPathsAnswerOrSayBusyAndTheClientReportsBoth) {
  std::atomic<bool> ready{true};
  LoopbackHttp server({{"/metrics", "text/plain; version=0.0.4", [&]() -> std::optional<std::string> {
                          // An empty optional means busy: the server answers 503, which
                          // loopbackGet reports as an error.
                          if (!ready) return std::nullopt;
                          return std::string("vez_x 1\n");
                        }}});
  auto port = server.listen();
  ASSERT_TRUE(port.ok()) << port.message();
  server.serveInBackground(nullptr);
  auto body = loopbackGet(*port, "/metrics");
  ASSERT_TRUE(body.ok()) << body.message();
  EXPECT_EQ(*body, "vez_x 1\n");
  ready = false;
  auto busy = loopbackGet(*port, "/metrics");
  ASSERT_FALSE(busy.ok());
  EXPECT_NE(busy.message().find("503"), std::string::npos) << busy.message();
  EXPECT_FALSE(loopbackGet(*port, "/nothing").ok());
  server.stop();
  // Nobody listens there any more: an error, not a hang.
  EXPECT_FALSE(loopbackGet(*port, "/metrics").ok());
}

TEST(CallOnLoop, AnswersFromTheLoopThreadOrGivesUpWhenItIsGone) {
  SystemClock clock;
  EventLoop loop(clock);
  std::thread runner([&] { loop.run(); });
  // Taken before join, after which get_id no longer names the thread.
  const auto loopThread = runner.get_id();
  auto seen = callOnLoop<std::thread::id>(
      loop, [] { return std::this_thread::get_id(); }, std::chrono::seconds(5));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, loopThread);
  // Must come before join, which waits for run to return.
  loop.stop();
  runner.join();
  // A stopped loop never runs the work: the caller gets nothing after the bound.
  EXPECT_FALSE(callOnLoop<int>(
                   loop, [] { return 1; }, std::chrono::milliseconds(50))
                   .has_value());
}

}  // namespace
}  // namespace vez::platform
