#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "platform/http/status_server.hpp"

namespace vez::platform {
namespace {

TEST(StatusServer, AnswersThreePathsForAnyMethodAndNotFoundElse) {
  std::atomic<bool> pulse{false};
  StatusServer server({[] { return std::string("10.8.0.7/24"); }, [] { return std::string("24"); },
                       [&] { return pulse.load(); }});
  auto port = server.listen();
  ASSERT_TRUE(port.ok()) << port.message();
  server.serveInBackground(nullptr);

  httplib::Client client("127.0.0.1", *port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  auto get = [&](const char* path) {
    auto res = client.Get(path);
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

}  // namespace
}  // namespace vez::platform
