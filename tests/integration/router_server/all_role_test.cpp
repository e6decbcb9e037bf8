// vezserver all: both servers on one host and the document it offers nodes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.hpp"
#include "config/config.hpp"
#include "rpc/config_client.hpp"

namespace vez::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until the file holds a positive number. A missing or empty file reads as "", which atoi
// turns into 0, so both count as "not yet"; a result of 0 means the time ran out.
int waitForPort(const std::string& file) {
  for (int i = 0; i < 300; ++i) {  // 15 s
    if (int port = std::atoi(readFile(file).c_str()); port > 0) return port;
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

TEST(AllRole, ServesADocumentThatListsThisRouter) {
  char pattern[] = "/tmp/vez-all-role-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    // Neither configs nor data exists yet, so the command has to create them and supply
    // default.yaml itself. The enclosing block ends this server before the second start.
    ChildProcess server(
        {VEZSERVER_BINARY, "all", "--listen", "127.0.0.1:0", "--config-listen", "127.0.0.1:0", "--config-dir",
         dir + "/configs", "--data-dir", dir + "/data", "--port-file", dir + "/port", "--test-port-file",
         dir + "/test-port", "--config-port-file", dir + "/config-port"},
        dir + "/out", dir + "/err");
    const int port = waitForPort(dir + "/port");
    const int testPort = waitForPort(dir + "/test-port");
    const int configPort = waitForPort(dir + "/config-port");
    // Only this port is needed to go on; the other two are checked below by comparison with the
    // document.
    ASSERT_GT(configPort, 0) << readFile(dir + "/err");

    // The node's own client fetches the document the way start-up does.
    auto fetched =
        rpc::GetConfigFromServer("127.0.0.1:" + std::to_string(configPort), "default.yaml", "guid", 1);
    ASSERT_TRUE(fetched.ok()) << fetched.message();
    auto decoded = config::decodeConfig(*fetched);
    ASSERT_FALSE(decoded.error) << *decoded.error;
    ASSERT_EQ(decoded.config.Routeservers.size(), 1u);
    const auto& router = decoded.config.Routeservers[0];
    EXPECT_EQ(router.UDPUrl, "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(router.TestPort, testPort);
    EXPECT_EQ(router.Publickey, readFile(dir + "/data/router.pub"));  // byte for byte
    EXPECT_EQ(decoded.config.MTU, config::kDefaultMtu);
    EXPECT_TRUE(decoded.config.UseAsymmetricKey);
    EXPECT_TRUE(decoded.config.StunServers.empty()) << "no STUN server for a loopback router";
    EXPECT_EQ(server.terminate(10s), 0);
    // Joining both streams keeps the check independent of which one the line is written to.
    const std::string log = readFile(dir + "/out") + readFile(dir + "/err");
    EXPECT_NE(log.find("No STUN server: 127.0.0.1 is a loopback address"), std::string::npos) << log;
  }
  // An existing document is kept on the next start.
  std::ofstream(dir + "/configs/default.yaml") << "mtu: 1300\n";
  {
    // The port file gets a new name because config-port still holds the first server's number,
    // which waitForPort would accept at once.
    ChildProcess server(
        {VEZSERVER_BINARY, "all", "--listen", "127.0.0.1:0", "--config-listen", "127.0.0.1:0", "--config-dir",
         dir + "/configs", "--data-dir", dir + "/data", "--config-port-file", dir + "/config-port2"},
        dir + "/out2", dir + "/err2");
    ASSERT_GT(waitForPort(dir + "/config-port2"), 0) << readFile(dir + "/err2");
    // The hand-written text differs from the document served before, so a regenerated file would
    // show here.
    EXPECT_EQ(readFile(dir + "/configs/default.yaml"), "mtu: 1300\n");
    EXPECT_EQ(server.terminate(10s), 0);
  }
  fs::remove_all(dir);
}

TEST(AllRole, AsksForThePublicHostWhenListeningOnEveryAddress) {
  char pattern[] = "/tmp/vez-all-role-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Without --listen there is no single address to put into the document, so the command has to
  // refuse. If it started anyway, runToEnd would return nullopt after 10 s and the status check
  // would fail.
  auto status =
      runToEnd({VEZSERVER_BINARY, "all", "--data-dir", dir + "/data"}, dir + "/out", dir + "/err", 10s);
  EXPECT_EQ(status, 2);
  EXPECT_NE(readFile(dir + "/err").find("pass --public-host"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vez::testing
