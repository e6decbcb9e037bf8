/*
 * Runs the server binary as a child process on loopback and calls it through the client library,
 * so command line, files on disk and RPC are checked together. Each test gets its own temporary
 * tree with two documents, one file outside the config directory and a link leading to it.
 * startServer launches the server and learns its port from the port file. The second fixture
 * checks the parameter file against the openssl tool in both directions and is skipped where that
 * tool cannot be run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "build_settings.hpp"
#include "child_process.hpp"
#include "cryption/digest.hpp"
#include "inifile/ini_file.hpp"
#include "platform/posix/posix_files.hpp"
#include "rpc/config_client.hpp"
#include "rpc/server_provisioning.hpp"

namespace vez::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kExitLimit = 10s;
constexpr const char* kOpenssl = "/usr/bin/openssl";

class ConfigServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vez-config-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    write("configs/default.yaml", "debug: true\nmtu: 1400\n");
    write("configs/office/node7.yaml", "community: office\n");
    write("secret.yaml", "not for nodes\n");
    fs::create_directories(dir_ + "/data");
    // A relative link target is resolved from the link's own folder, so configs/link.yaml leads to
    // secret.yaml one level up: a request without any ".." that still leaves the served directory.
    fs::create_symlink("../secret.yaml", dir_ + "/configs/link.yaml");
  }
  void TearDown() override {
    // Resetting runs the ChildProcess destructor, which waits for the server to end, so nothing is
    // still writing into the tree while it is removed.
    server_.reset();
    fs::remove_all(dir_);
  }

  void write(const std::string& name, const std::string& text) {
    fs::path path = dir_ + "/" + name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A listen address with port 0 lets the system pick a free port; the port file is then the only
  // way the test learns which one it was.
  std::vector<std::string> serverArgs(const std::string& listen) {
    return {VEZSERVER_BINARY,  "config",     "--listen",     listen,        "--config-dir",
            dir_ + "/configs", "--data-dir", dir_ + "/data", "--port-file", dir_ + "/port"};
  }

  // Starts the server on a free loopback port and returns "127.0.0.1:port".
  std::string startServer() {
    // A file left by an earlier start in the same test would be taken for the new server's port.
    fs::remove(dir_ + "/port");
    server_ =
        std::make_unique<ChildProcess>(serverArgs("127.0.0.1:0"), dir_ + "/server.out", dir_ + "/server.err");
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string port = readFile(dir_ + "/port");
      if (!port.empty() && port.back() == '\n') return "127.0.0.1:" + port.substr(0, port.size() - 1);
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "server did not start: " << readFile(dir_ + "/server.err");
    return "";
  }

  std::string dir_;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(ConfigServerTest, ServesDocumentsAndRefusesPathsOutsideItsDirectory) {
  std::string url = startServer();
  struct Case {
    const char* path;
    const char* expect;  // the document, or the start of the error text
  };
  const Case cases[] = {
      {"default.yaml", "debug: true\nmtu: 1400\n"},
      {"office/node7.yaml", "community: office\n"},
      {"missing.yaml", "NOT_FOUND"},
      {"../x", "INVALID_ARGUMENT"},
      {"../secret.yaml", "INVALID_ARGUMENT"},
      {"/etc/hostname", "INVALID_ARGUMENT"},
      {"link.yaml", "INVALID_ARGUMENT"},
  };
  for (const auto& c : cases) {
    auto doc = rpc::GetConfigFromServer(url, c.path, "program-1", 42);
    std::string got = doc ? base::toString(*doc) : doc.message();
    // rfind from position 0 is a prefix test, so an error only has to begin with the status name
    // and its details may vary.
    EXPECT_EQ(got.rfind(c.expect, 0), 0u) << c.path << " gave " << got;
  }
}

TEST_F(ConfigServerTest, ReportedPairsSurviveARestartAndSigtermEndsCleanly) {
  std::string url = startServer();
  // A report is taken only from one of the two addresses it pairs: this
  // client calls from 127.0.0.1.
  auto foreign = rpc::ReportPublicIP(url, "203.0.113.20", "198.51.100.20");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.message(),
            "PERMISSION_DENIED: a public-IP report is taken only from one of the two addresses it pairs");
  auto reported = rpc::ReportPublicIP(url, "127.0.0.1", "198.51.100.20");
  ASSERT_TRUE(reported) << reported.message();
  EXPECT_TRUE(*reported);
  // 0 is a normal exit; a server killed by the signal itself would give -1. Since terminate
  // returns after the exit, the log read next is complete.
  EXPECT_EQ(server_->terminate(kExitLimit), 0);
  EXPECT_NE(readFile(dir_ + "/server.err").find("Config server stopped"), std::string::npos);

  // A new process on the same data directory: the pair can only come from what the first server
  // stored. Asking with one address of the pair returns the other.
  url = startServer();
  auto list = rpc::GetPublicIPList(url, "198.51.100.20");
  ASSERT_TRUE(list) << list.message();
  EXPECT_EQ(list->IPs, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(list->PreciseNum, 1);
  auto none = rpc::GetPublicIPList(url, "192.0.2.99");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "IP Lists is empty");
}

TEST_F(ConfigServerTest, StartupProblemsAreClearErrors) {
  std::string url = startServer();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  // The first case asks for the address the running server already holds. Status 1 goes with a
  // start that fails on known options, 2 with a command or option that is not recognised.
  std::vector<Case> cases{
      {serverArgs(url), 1, "already in use"},
      {{VEZSERVER_BINARY, "config", "--config-dir", dir_ + "/nowhere", "--listen", "127.0.0.1:0"},
       1,
       "--config-dir"},
      {{VEZSERVER_BINARY, "config", "--config-dir", dir_ + "/configs", "--data-dir", dir_ + "/nodata",
        "--listen", "127.0.0.1:0"},
       1,
       "--data-dir"},
      {{VEZSERVER_BINARY, "config", "--bogus"}, 2, "unknown option"},
      {{VEZSERVER_BINARY, "router-x"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    // A server that starts instead of refusing runs into the limit; the result is then nullopt,
    // which differs from every expected status.
    auto status = runToEnd(c.args, dir_ + "/run.out", dir_ + "/run.err", kExitLimit);
    EXPECT_EQ(status, c.status) << c.args[1];
    EXPECT_NE(readFile(dir_ + "/run.err").find(c.text), std::string::npos) << readFile(dir_ + "/run.err");
  }
}

TEST_F(ConfigServerTest, NodeProvisionedByMkiniFetchesItsDocument) {
  std::string url = startServer();
  std::string port = url.substr(url.rfind(':') + 1);
  fs::create_directories(dir_ + "/node/.veznet-cache");
  auto made = runToEnd({VEZSERVER_BINARY, "mkini", "--server", "127.0.0.1", "--port", port, "--path",
                        "office/node7", "--out", dir_ + "/node/.veznet-cache/ini.dat"},
                       dir_ + "/run.out", dir_ + "/run.err", kExitLimit);
  ASSERT_EQ(made, 0) << readFile(dir_ + "/run.err");

  platform::PosixFiles files;
  inifile::IniFile ini(files, dir_ + "/node/.veznet-cache", dir_ + "/node");
  rpc::ServerProvisioning provisioning(ini);
  auto info = provisioning.ReadIni("");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->URL(), url);
  EXPECT_TRUE(provisioning.IsNetworkReachable(url));
  // The path given to mkini has no extension, so it is added here: office/node7 is fetched as
  // office/node7.yaml.
  auto doc = provisioning.GetConfigFromServer(url, info->FileName + ".yaml", "program-1", 7);
  ASSERT_TRUE(doc) << doc.message();
  EXPECT_EQ(base::toString(*doc), "community: office\n");

  // With the server gone the same URL has to turn unreachable, which shows that the earlier true
  // was not a fixed or remembered answer.
  ASSERT_EQ(server_->terminate(kExitLimit), 0);
  EXPECT_FALSE(provisioning.IsNetworkReachable(url));
}

// The parameter file against an independent implementation of the cipher.
class OpensslInterop : public ConfigServerTest {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before the base fixture has made its directory or the key is computed.
    if (::access(kOpenssl, X_OK) != 0) GTEST_SKIP() << "no " << kOpenssl;
    ConfigServerTest::SetUp();
    // The key is the SHA-256 of the passphrase, 64 hex digits; the IV is the first 32 of those
    // digits, that is, the first 16 bytes of the key. Both must match what the programs use, or
    // neither direction deciphers.
    auto key = cryption::Sha256(base::asBytes(build::kIniPassphrase));
    keyHex_ = base::toHex(key);
    ivHex_ = keyHex_.substr(0, 32);
  }

  std::optional<int> openssl(const std::string& direction, const std::string& in, const std::string& out) {
    // With -K and -iv openssl takes the bytes as given: no password derivation and no salt header,
    // so the output holds cipher blocks alone.
    return runToEnd(
        {kOpenssl, "enc", direction, "-aes-256-cbc", "-K", keyHex_, "-iv", ivHex_, "-in", in, "-out", out},
        dir_ + "/ssl.out", dir_ + "/ssl.err", kExitLimit);
  }

  std::string keyHex_;
  std::string ivHex_;
};

TEST_F(OpensslInterop, FileEncipheredByOpensslIsShownByVeznet) {
  fs::create_directories(dir_ + "/prog/.veznet-cache");
  // showini is given no path and the child inherits the test's working directory, so the program
  // is copied beside the cache folder it should find.
  fs::copy_file(VEZNET_BINARY, dir_ + "/prog/veznet");
  write("plain.yaml", "server: cfg.example.org\nport: 7000\npath: team/a\n");
  ASSERT_EQ(openssl("-e", dir_ + "/plain.yaml", dir_ + "/prog/.veznet-cache/ini.dat"), 0);

  auto status =
      runToEnd({dir_ + "/prog/veznet", "showini"}, dir_ + "/show.out", dir_ + "/show.err", kExitLimit);
  EXPECT_EQ(status, 0) << readFile(dir_ + "/show.err");
  EXPECT_EQ(readFile(dir_ + "/show.out"), "Server: cfg.example.org, Port: 7000, Config: team/a.yaml\n");

  // The 48 bytes of plain text become 64 enciphered, because a full last block is followed by a
  // whole block of padding; 40 leaves two and a half blocks.
  fs::resize_file(dir_ + "/prog/.veznet-cache/ini.dat", 40);  // not whole blocks
  status = runToEnd({dir_ + "/prog/veznet", "showini"}, dir_ + "/show.out", dir_ + "/show.err", kExitLimit);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readFile(dir_ + "/show.out"), "");
  EXPECT_NE(readFile(dir_ + "/show.err").find("vezserver mkini"), std::string::npos);
}

TEST_F(OpensslInterop, FileWrittenByMkiniDeciphersWithOpenssl) {
  auto made = runToEnd({VEZSERVER_BINARY, "mkini", "--server", "cfg.example.org", "--port", "6900", "--path",
                        "office/node7", "--out", dir_ + "/ini.dat"},
                       dir_ + "/run.out", dir_ + "/run.err", kExitLimit);
  ASSERT_EQ(made, 0) << readFile(dir_ + "/run.err");
  // openssl reports an error when the final padding does not fit, so status 0 together with the
  // exact text below confirms key, IV and padding.
  ASSERT_EQ(openssl("-d", dir_ + "/ini.dat", dir_ + "/plain.yaml"), 0) << readFile(dir_ + "/ssl.err");
  EXPECT_EQ(readFile(dir_ + "/plain.yaml"), "server: cfg.example.org\nport: 6900\npath: office/node7\n");
}

}  // namespace
}  // namespace vez::testing
