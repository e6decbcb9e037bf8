// The real veznet binary in a fresh program directory: command words, output
// lines, files, exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "program_dir.hpp"

namespace vez::testing {
namespace {

// Gives each test its own temporary directory with a copy of the binary and a .veznet-cache
// directory. The program keeps its lock files, logs and exitreason.txt under that directory, so
// tests can plant files before a command and inspect them after it without disturbing one another.
class VeznetCli : public ::testing::Test {
 protected:
  void SetUp() override {
    copyExecutable(VEZNET_BINARY, dir / "veznet");
    ::mkdir((dir / ".veznet-cache").c_str(), 0777);
  }
  // Runs the copied binary to its end inside the test directory. A status of -1 means that it was
  // killed or ran past runProgram's default of 20 s.
  RunResult veznet(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), dir / "veznet");
    // emplace leaves a value the test passed itself in place, as the daemon test does with group
    // h.
    env.emplace("NAT_GROUP_NAME", "");  // the caller's environment must not leak in
    return runProgram(args, dir.path(), env);
  }
  std::string cache(const std::string& name) const { return dir / (".veznet-cache/" + name); }

  TempDir dir;
};

// A process the test owns, to stand in for a running daemon.
class Sleeper {
 public:
  // On a failed spawn pid_ is set to -1, which the destructor takes as nothing to clean up; tests
  // check pid() before using it.
  Sleeper() {
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, nullptr) != 0) pid_ = -1;
  }
  ~Sleeper() {
    // A reaped id may already belong to another process, so the kill is sent only while the child
    // is still ours to collect.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      waitFor();
    }
  }
  pid_t pid() const { return pid_; }
  // Exit signal (0 when it exited normally); bounded wait.
  int waitFor() {
    // 100 tries 50 ms apart bound the wait to about 5 s. With WNOHANG, waitpid returns 0 while the
    // child still runs, and the loop goes on.
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // No signal has the number -1, so a child that outlives the wait fails a comparison with
    // SIGTERM.
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The complaint goes to standard output and the exit status stays 0; the next test expects the
// same of an unknown word.
TEST_F(VeznetCli, NoArgumentIsAFormatError) {
  auto r = veznet({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "parameter format error.\n");
}

TEST_F(VeznetCli, UnknownWord) {
  auto r = veznet({"nonsense"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "invalid command: nonsense\n");
}

TEST_F(VeznetCli, HelpTellsUsageWithoutColourOffTerminal) {
  auto r = veznet({"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so a result of 0 means that the output
  // begins with this text.
  EXPECT_EQ(r.out.rfind("Usage: sudo ./veznet start|stop|restart|status -gn xxx  [-vip", 0), 0u) << r.out;
  // The option text is 19 characters long, so 15 spaces follow and the description starts at
  // column 34.
  const std::string devLine =
      "       -dev tun/tap" + std::string(34 - 19, ' ') + "虚拟网卡设备类型，默认tun\n\n";
  EXPECT_NE(r.out.find(devLine), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("       ./veznet showini                          显示配置信息\n"), std::string::npos);
  // Colour sequences begin with the escape character; runProgram gives the child a pipe, not a
  // terminal.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(VeznetCli, StatusWithoutLockFile) {
  // The group name picks the lock file: g gives g.lock, no -gn gives a bare .lock, and -gn without
  // a value is read as the name true.
  struct Case {
    std::vector<std::string> args;
    const char* lockName;
  } cases[] = {{{"status", "-gn", "g"}, "g.lock"}, {{"status"}, ".lock"}, {{"status", "-gn"}, "true.lock"}};
  for (const auto& c : cases) {
    auto r = veznet(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "can not find " + cache(c.lockName) + "\nveznet not started.\n") << c.lockName;
  }
}

// A refused address ends the run before the command acts: standard output stays empty, the short
// reason goes to exitreason.txt and the timestamped message to standard error.
TEST_F(VeznetCli, BadVirtualIpStopsEveryCommand) {
  auto r = veznet({"stop", "-vip", "11.0.0.1/24"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(dir / "exitreason.txt"), "IP地址不规范\n");
  EXPECT_NE(r.err.find("IP地址： 11.0.0.1/24 不规范，必须是10.x.x.x/mask，172.16.x.x/mask,192.168.x.x/mask"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d IP地址)")));
  // An IPv6 address and a word that is no address at all pass this check, as does an address in
  // 10.x.x.x.
  for (const char* vip : {"fd00::1/64", "abc", "10.8.0.7/24"}) {
    auto ok = veznet({"stop", "-vip", vip});
    EXPECT_EQ(ok.status, 0) << vip;
    EXPECT_EQ(ok.out, "stop veznet service......\n") << vip;
  }
}

TEST_F(VeznetCli, StatusAndStopAgainstALiveProcess) {
  Sleeper daemon;
  ASSERT_GT(daemon.pid(), 0);
  writeFile(cache("g.lock"), std::to_string(daemon.pid()) + "\n");
  writeFile(cache("g-pulse.dat"), "1\n");
  writeFile(cache("g.ip"), "10.8.0.7/24\n");
  auto status = veznet({"status", "-gn", "g"});
  EXPECT_EQ(status.out, "veznet service(" + std::to_string(daemon.pid()) + ") is running......\n");

  auto stop = veznet({"stop", "-gn", "g"});
  EXPECT_EQ(stop.out, "stop veznet service......" + std::to_string(daemon.pid()) + "\n");
  // SIGTERM, not the SIGKILL of Sleeper's destructor, shows that the stop command itself ended the
  // process.
  EXPECT_EQ(daemon.waitFor(), SIGTERM);
  for (const char* name : {"g.lock", "g-pulse.dat", "g.ip"}) EXPECT_FALSE(fileExists(cache(name))) << name;
}

TEST_F(VeznetCli, StaleOrMeaninglessLockFiles) {
  // "0" would address our own process group if it ever reached kill().
  for (const char* content : {"abc\n", "0\n", "", "99999999999999999999\n"}) {
    // Written anew in each round because the stop below removes both files.
    writeFile(cache("g.lock"), content);
    writeFile(cache("g.ip"), "10.8.0.7/24\n");
    auto status = veznet({"status", "-gn", "g"});
    EXPECT_EQ(status.out, "veznet not started.\n") << content;
    auto stop = veznet({"stop", "-gn", "g"});
    // stop echoes the digits found in the lock file even when they form no usable id: abc gives
    // nothing, 0 gives 0, and the twenty nines, too large for 64 bits, come back in full.
    std::string digits;
    for (const char* p = content; *p; ++p) {
      if (*p >= '0' && *p <= '9') digits += *p;
    }
    EXPECT_EQ(stop.out, "stop veznet service......" + digits + "\n") << content;
    EXPECT_FALSE(fileExists(cache("g.lock")));
    EXPECT_FALSE(fileExists(cache("g.ip")));
  }
}

TEST_F(VeznetCli, StaleProcessIdIsNotRunning) {
  pid_t gone = 0;
  {
    // The destructor must reap as well as kill: an unreaped child stays a zombie, and its id would
    // still exist when status looks it up.
    Sleeper s;
    gone = s.pid();
  }  // killed and reaped
  writeFile(cache("g.lock"), std::to_string(gone) + "\n");
  EXPECT_EQ(veznet({"status", "-gn", "g"}).out, "veznet not started.\n");
}

// A failed start still exits with 0, so the test relies on the error text, the missing lock file
// and the recorded reason. identity.yaml is created even so.
TEST_F(VeznetCli, StartWithoutConfigurationServerStartsNothing) {
  auto r = veznet({"start", "-gn", "g"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("联网失败"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("GetConfigFromServer"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(cache("g.lock")));
  EXPECT_FALSE(readFile(dir / "exitreason.txt").empty());
  EXPECT_TRUE(fileExists(cache("identity.yaml")));
}

TEST_F(VeznetCli, DaemonWithoutConfigurationEndsWithReason) {
  auto r = veznet({"daemon", "-gn", "g"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "show logs....\n");
  EXPECT_FALSE(fileExists(cache("g.lock")));
  EXPECT_FALSE(readFile(dir / "exitreason.txt").empty());
  std::string log = readFile(dir / "log/g.log");
  EXPECT_NE(log.find("Initial config from: "), std::string::npos) << log;
  EXPECT_NE(log.find("GetConfigFromServer "), std::string::npos) << log;

  // Here the group comes from the environment instead of -gn, and -log=false must keep log/h.log
  // from being created.
  auto hidden = veznet({"daemon", "-log=false"}, {{"NAT_GROUP_NAME", "h"}});
  EXPECT_EQ(hidden.out, "hide logs....\n");
  EXPECT_FALSE(fileExists(dir / "log/h.log"));
}

// An unknown flag or a bad value exits with 2, a request for help with 0. Standard error is
// compared whole, so an additional usage text would fail the test.
TEST_F(VeznetCli, OptionErrorsEndPreparation) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"start", "-nosuch"}, 2, "flag provided but not defined: -nosuch\n"},
      {{"start", "-al", "x"}, 2, "invalid value \"x\" for flag -al: parse error\n"},
      {{"daemon", "-log=false", "-x"}, 2, "flag provided but not defined: -x\n"},
      {{"start", "-h"}, 0, ""},
      {{"start", "-help"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = veznet(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

// runProgram returns early only once both output pipes are closed, so a daemon that kept them open
// would hold up this call until it ended or the time ran out.
TEST_F(VeznetCli, RestartStartsADetachedDaemon) {
  auto r = veznet({"restart", "-gn", "g", "-log=false"});
  EXPECT_EQ(r.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"(restart veznet service\.\.\.\.\.\.(\d+)\n)")))
      << r.out;
  // The daemon cannot get a configuration in this test: it ends by itself
  // and records why, without writing a lock file.
  for (int i = 0; i < 100 && readFile(dir / "exitreason.txt").empty(); ++i) {
    // The daemon outlives the restart command, so its reason may come later; 100 waits of 100 ms
    // allow about 10 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(readFile(dir / "exitreason.txt").empty());
  EXPECT_FALSE(fileExists(cache("g.lock")));
}

}  // namespace
}  // namespace vez::testing
