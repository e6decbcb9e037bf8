#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.hpp"
#include "cryption/rsa.hpp"
#include "node_client.hpp"
#include "router.grpc.pb.h"
#include "wire/peerinfo.hpp"

namespace vez::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 15s;
constexpr auto kAnswerLimit = 2000ms;
constexpr std::uint8_t kDataPackage = 0, kAskConnection = 1, kReplyPulse = 4, kPulseRefused = 10,
                       kNatTestPulse = 13, kStartReplyScan = 14, kRouterPulse = 16;
constexpr std::uint64_t kGroup = 77;

class RouterServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vez-router-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->terminate(10s), 0);
    }
    server_.reset();
    fs::remove_all(dir_);
  }

  void start(std::vector<std::string> extra = {}) {
    fs::remove(dir_ + "/port");
    fs::remove(dir_ + "/test-port");
    std::vector<std::string> args = {VEZSERVER_BINARY,   "router",           "--listen",    "127.0.0.1:0",
                                     "--data-dir",       dir_ + "/data",     "--port-file", dir_ + "/port",
                                     "--test-port-file", dir_ + "/test-port"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ChildProcess>(args, dir_ + "/server.out", dir_ + "/server.err");
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline && (port_ == 0 || testPort_ == 0)) {
      port_ = std::atoi(readFile(dir_ + "/port").c_str());
      testPort_ = std::atoi(readFile(dir_ + "/test-port").c_str());
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(port_, 0) << readFile(dir_ + "/server.err");
    ASSERT_GT(testPort_, 0);
  }
  void restart() {
    ASSERT_EQ(server_->terminate(10s), 0);
    port_ = testPort_ = 0;
    start();
  }

  wire::Peerinfo record(std::uint8_t macByte, const std::string& vip, std::uint64_t group = kGroup) {
    wire::Peerinfo p;
    p.Group = group;
    p.Mac = {2, 0, 0, 0, 0, macByte};
    p.IP = vip;
    p.Mask = 24;
    p.LocalURL = {"192.168.7.5:4000"};
    return p;
  }
  void pulse(NodeClient& node, wire::Peerinfo p) {
    node.send(port_, {kRouterPulse, 0, 0, p.ToBytes("program-" + p.IP), ""});
  }

  grpc::Status allocate(const std::string& ip, const std::string& program, protos::InitIPAddressMsg& answer,
                        std::uint64_t group = kGroup) {
    auto stub = protos::RouterService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials()));
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    protos::InitIPAddressMsg msg;
    msg.set_ip(ip);
    msg.set_group(group);
    msg.set_programid(program);
    return stub->OnGetIPAddress(&ctx, msg, &answer);
  }
  std::string allocated(const std::string& ip, const std::string& program) {
    protos::InitIPAddressMsg answer;
    auto status = allocate(ip, program, answer);
    if (!status.ok()) return "error " + status.error_message();
    return answer.ip() + "/" + std::to_string(answer.mask());
  }

  std::string dir_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
  int testPort_ = 0;
};

TEST_F(RouterServerTest, AnswersPulsesAndNatTestsWithWhatItSaw) {
  start();
  NodeClient node;
  const auto p = record(0xa, "10.8.0.1");
  node.send(testPort_, {kNatTestPulse, 0, 0, base::toBytes(p.Key()), ""});
  int from = 0;
  auto test = node.receiveType(kNatTestPulse, kAnswerLimit, &from);
  ASSERT_TRUE(test);
  EXPECT_EQ(from, testPort_);
  EXPECT_EQ(base::toString(test->payload), node.address());

  pulse(node, p);
  auto reply = node.receiveType(kReplyPulse, kAnswerLimit, &from);
  ASSERT_TRUE(reply);
  EXPECT_EQ(from, port_);  // nodes accept answers only from the configured address
  EXPECT_EQ(base::toString(reply->payload), node.address());
  EXPECT_EQ(reply->group, 7u);  // same mapping at both ports: port restricted
}

TEST_F(RouterServerTest, IntroducesMembersVouchesKeysAndRelaysOnlyForThem) {
  start();
  const std::string routerKey = readFile(dir_ + "/data/router.pub");
  ASSERT_GT(routerKey.size(), 300u);
  NodeClient a, b, outsider;
  const std::string keyOfB = "-----BEGIN PUBLIC KEY-----\nnode b\n-----END PUBLIC KEY-----\n";
  pulse(a, record(0xa, "10.8.0.1"));
  ASSERT_TRUE(a.receiveType(kReplyPulse, kAnswerLimit));
  auto recordB = record(0xb, "10.8.0.2");
  recordB.Publickey = *cryption::RsaEncrypt(base::asBytes(keyOfB), base::asBytes(routerKey));
  pulse(b, recordB);

  auto ask = a.receiveType(kAskConnection, kAnswerLimit);
  ASSERT_TRUE(ask);
  wire::Peerinfo aboutB;
  aboutB.FromBytes(ask->payload);
  EXPECT_EQ(aboutB.IP, "10.8.0.2");
  EXPECT_EQ(aboutB.UDPUrl, b.address());
  auto opened = cryption::RsaDecrypt(aboutB.Publickey, base::asBytes(routerKey));
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_EQ(base::toString(*opened), keyOfB);
  ASSERT_TRUE(b.receiveType(kAskConnection, kAnswerLimit));

  // A frame for 10.8.0.2 (unknown MAC) from a reaches b unchanged.
  base::Bytes frame(14 + 20, 0);
  frame[14] = 0x45;
  frame[30] = 10, frame[31] = 8, frame[32] = 0, frame[33] = 2;
  a.send(port_, {kDataPackage, kGroup, 0, frame, ""});
  auto relayed = b.receiveType(kDataPackage, kAnswerLimit);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->payload, frame);

  a.send(port_, {kStartReplyScan, 0, 0, record(0xa, "10.8.0.1").ToBytes("x"), b.address()});
  EXPECT_TRUE(b.receiveType(kStartReplyScan, kAnswerLimit));

  // Not a member: nothing is passed on.
  outsider.send(port_, {kDataPackage, kGroup, 0, frame, ""});
  EXPECT_FALSE(b.receiveType(kDataPackage, 500ms));
}

TEST_F(RouterServerTest, AllocatesAddressesThatSurviveARestart) {
  start();
  const std::string key = readFile(dir_ + "/data/router.pub");
  EXPECT_EQ(allocated("<nil>", "p1"), "10.8.0.1/24");
  EXPECT_EQ(allocated("10.8.0.9", "p2"), "10.8.0.9/24");
  EXPECT_EQ(allocated("10.8.0.9", "p3"), "10.8.0.2/24");
  restart();
  EXPECT_EQ(readFile(dir_ + "/data/router.pub"), key);  // the key pair is made once
  EXPECT_EQ(allocated("<nil>", "p2"), "10.8.0.9/24");
  EXPECT_EQ(allocated("<nil>", "p1"), "10.8.0.1/24");
  EXPECT_EQ(allocated("<nil>", "p4"), "10.8.0.3/24");
}

TEST_F(RouterServerTest, FullPoolIsAClearGrpcError) {
  start({"--pool", "10.9.0.0/30"});
  EXPECT_EQ(allocated("<nil>", "p1"), "10.9.0.1/30");
  EXPECT_EQ(allocated("<nil>", "p2"), "10.9.0.2/30");
  protos::InitIPAddressMsg answer;
  auto status = allocate("<nil>", "p3", answer);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.error_message(), "address pool 10.9.0.0/30 of group 77 is full");
}

TEST_F(RouterServerTest, GroupsOffTheAllowListAreRefused) {
  start({"--allow-groups", "77,78"});
  NodeClient node;
  pulse(node, record(0xc, "10.8.0.3", 88));
  auto refused = node.receiveType(kPulseRefused, kAnswerLimit);
  ASSERT_TRUE(refused);
  EXPECT_EQ(base::toString(refused->payload), "group 88 is not served by this router");

  protos::InitIPAddressMsg answer;
  EXPECT_EQ(allocate("<nil>", "p", answer, 88).error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(allocated("<nil>", "p"), "10.8.0.1/24");

  pulse(node, record(0xc, "10.8.0.3", 78));
  EXPECT_TRUE(node.receiveType(kReplyPulse, kAnswerLimit));
}

TEST(RouterCommandLine, HelpAndBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* expected;  // in standard output (0) or error (otherwise)
  };
  const Case cases[] = {
      {{"--help"}, 0, "--allow-groups LIST"},
      {{"--listen", "nowhere"}, 2, "--listen must be HOST:PORT"},
      {{"--listen", "127.0.0.1:0", "--pool", "10.0.0.0/8"}, 2, "--pool: address pool 10.0.0.0/8 must be"},
      {{"--allow-groups", "12,x"}, 2, "\"x\" is not a group identifier"},
      {{"--introduction-tick", "61"},
       2,
       "--introduction-tick must be a whole number of seconds from 1 to 60"},
      {{"--introduction-tick", "0"}, 2, "--introduction-tick must be a whole number of seconds from 1 to 60"},
      {{"--members-per-address", "0"}, 2, "--members-per-address must be a whole number from 1 to 1024"},
      {{"--introductions-per-address", "x"},
       2,
       "--introductions-per-address must be a whole number from 1 to 10000, got \"x\""},
      {{"--colour", "red"}, 2, "unknown option"},
  };
  char pattern[] = "/tmp/vez-router-cli-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VEZSERVER_BINARY, "router"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto status = runToEnd(argv, dir + "/out", dir + "/err", 10s);
    EXPECT_EQ(status, c.status) << c.args[0];
    const std::string text = readFile(dir + (c.status == 0 ? "/out" : "/err"));
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vez::testing
