// veznet nattype against vezserver stun on two loopback addresses: the lines
// and their order, the server list and its sources, the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "child_process.hpp"
#include "vez_test/temp_dir.hpp"

namespace vez::testing {
namespace {

using namespace std::chrono_literals;

class StunLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program directory of its own: veznet keeps its cache beside itself.
    std::filesystem::copy_file(VEZNET_BINARY, dir / "veznet");
    server_.emplace(std::vector<std::string>{VEZSERVER_BINARY, "stun", "--listen", "127.0.0.1", "--alt",
                                             "127.0.0.2", "--port", "0", "--port-file", dir / "ports"},
                    dir / "server.out", dir / "server.err");
    for (int i = 0; i < 100 && readFile(dir / "ports").empty(); ++i) std::this_thread::sleep_for(50ms);
    const std::string ports = readFile(dir / "ports");
    ASSERT_FALSE(ports.empty()) << readFile(dir / "server.err");
    port = ports.substr(0, ports.find(' '));
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->terminate(5s), 0);
    }
  }
  struct Run {
    std::optional<int> status;
    std::string out, err;
  };
  // The environment's server list is always set, so the caller's cannot leak in.
  Run nattype(std::vector<std::string> args, const std::string& environmentList = "") {
    args.insert(args.begin(),
                {"/usr/bin/env", "NAT_STUN_SERVERS=" + environmentList, dir / "veznet", "nattype"});
    Run r;
    r.status = runToEnd(args, dir / "nattype.out", dir / "nattype.err", 60s);
    r.out = readFile(dir / "nattype.out");
    r.err = readFile(dir / "nattype.err");
    return r;
  }

  TempDir dir;
  std::string port;

 private:
  std::optional<ChildProcess> server_;
};

const std::regex kFoundOnLoopback(
    "正在检测路由NAT类型，请稍候...\n"
    "-----------------------------\n"
    "路由NAT类型: Not behind a NAT\n"
    "外网 IP类型: IPV4\n"
    "外网 IP地址: 127\\.0\\.0\\.1:[0-9]+\n");

TEST_F(StunLoopback, OwnAddressIsNoNatAndTheFirstMappedAddressEndsIt) {
  const std::string server = "127.0.0.1:" + port;
  // From -s, and from the environment (a second server after it is never asked).
  for (const auto& r : {nattype({"-s", server}), nattype({}, server + ",127.0.0.1:9")}) {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, kFoundOnLoopback)) << r.out;
  }
}

TEST_F(StunLoopback, VerboseModesLogStepsAndBytes) {
  auto r = nattype({"-s", "127.0.0.1:" + port, "-vv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Do Test1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Send To: 127.0.0.1:" + port + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("identical: true}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("00000000  00 01 00 18 21 12 a4 42"), std::string::npos) << r.out;  // Test 1's request
}

TEST_F(StunLoopback, SilentServerIsUdpBlockedThenTheNextServerIsAsked) {
  // Port 9 on loopback: nobody answers. 9.5 s, then the list goes on.
  auto r = nattype({"-s", "127.0.0.1:9"}, "127.0.0.1:" + port);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.out.starts_with("正在检测路由NAT类型，请稍候...\n-----------------------------\n"
                        "路由NAT类型: UDP is blocked\n正在检测路由NAT类型，请稍候...\n"))
      << r.out;
  EXPECT_NE(r.out.find("路由NAT类型: Not behind a NAT\n"), std::string::npos) << r.out;
}

TEST_F(StunLoopback, UsageErrorsAndNoServer) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* errStart;
  };
  const Case cases[] = {
      {{}, 1, "no STUN server configured"},
      {{"-x"}, 2, "flag provided but not defined: -x\nUsage of nattype:"},
      {{"-s"}, 2, "flag needs an argument: -s"},
      {{"-h"}, 0, "Usage of nattype:"},
  };
  for (const auto& c : cases) {
    auto r = nattype(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A name that does not resolve is that server's error line; the command still ran.
  auto r = nattype({"-s", "no-such-host.invalid:3478"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("正在检测路由NAT类型，请稍候...\nlookup no-such-host.invalid")) << r.out;
}

TEST(StunServerRole, RefusesBadAddressesWithTheOptionToChange) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1"}, 2, "pass both --listen and --alt"},
      {{"--listen", "127.0.0.1", "--alt", "127.0.0.1"}, 1, "two different addresses of one family"},
      {{"--listen", "127.0.0.1", "--alt", "::1"}, 1, "two different addresses of one family"},
      {{"--listen", "localhost", "--alt", "127.0.0.2"}, 1, "is not an IP address"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{VEZSERVER_BINARY, "stun", "--port", "0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(runToEnd(argv, dir / "out", dir / "err", 10s), c.status);
    EXPECT_NE(readFile(dir / "err").find(c.err), std::string::npos) << readFile(dir / "err");
  }
}

}  // namespace
}  // namespace vez::testing
