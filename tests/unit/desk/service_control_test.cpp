/*
 * Checks how the desktop App controls the veznet daemon and reads its state, with fakes for
 * rights, files, HTTP, dialogs and the random source. A start checks group name, parameter file
 * and address, then runs one privileged command, and the printed text must yield a process number
 * for the same group. Status queries take another way: they read the port from the group's file in
 * the cache and ask the daemon there. A DeskFixture keeps its boxes, commands and files, so table
 * tests make a new one for each case.
 */
#include <gtest/gtest.h>

#include "desk/start_output.hpp"
#include "vez_test/desk_app_fakes.hpp"
#include "vez_test/log_capture.hpp"

namespace vez::desk {
namespace {

using testing::Box;
using testing::DeskFixture;

// group is the name passed to the start, which the output has to repeat. An empty pid means the
// output does not prove that this group was started.
struct StartOutputCase {
  const char* name;
  std::string output;
  std::string group;
  std::optional<std::string> pid;
};

TEST(StartOutput, ProcessNumberOnlyWhenBothMarkersStandInOrder) {
  // The number is what stands between the two markers. White space at the end of the output is
  // ignored, but the group itself must match exactly: "home" in the output does not confirm " home
  // ".
  const StartOutputCase cases[] = {
      {"plain", "start veznet service......4242,with group: home\n", "home", "4242"},
      {"log lines before", "2026/01/01 10:00:00 prepared\nstart veznet service......7,with group: home",
       "home", "7"},
      {"blanks in group", "start veznet service......9,with group: my home \n", "my home", "9"},
      {"daemon trimmed the name", "start veznet service......9,with group: home", " home ", std::nullopt},
      {"other group at the end", "start veznet service......9,with group: work", "home", std::nullopt},
      {"markers reversed", ",with group start veznet service......9 home", "home", std::nullopt},
      {"no start marker", "veznet service 9,with group: home", "home", std::nullopt},
      {"no group marker", "start veznet service......9 group: home", "home", std::nullopt},
      {"empty", "", "home", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startedProcessNumber(c.output, c.group), c.pid) << c.name;
  }
}

TEST(StartVeznet, RunsTheDaemonWithOneArgumentPerValue) {
  DeskFixture f;
  // Quotes, a command substitution and backquotes would change meaning in a shell. The name must
  // reach the daemon unchanged as a single argument.
  const std::string group = "a b'\"$(rm -rf /);`x`";
  f.privileged.answer = std::string("start veznet service......4242,with group: ") + group + "\n";
  EXPECT_EQ(f.app.StartVeznet(group, "", "true", "80,443", "5001-5009"), "4242");
  ASSERT_EQ(f.privileged.commands.size(), 1u);
  // The empty address is still passed as an argument of its own after -vip; dropping it would make
  // the next option its value.
  EXPECT_EQ(f.privileged.commands[0],
            (base::CommandLine{"/opt/vez/veznet", "start", "-gn", group, "-vip", "", "-tcpports=80,443",
                               "-udpports=5001-5009", "-dev", "tun", "-infoapi"}));
  EXPECT_EQ(f.privileged.prompts, std::vector<std::string>{"启动安全专线连接，需要管理员权限"});
  EXPECT_TRUE(f.dialogs.boxes.empty());
  EXPECT_EQ(f.app.lastGroupName(), group);
}

TEST(StartVeznet, AddressCheck) {
  struct Case {
    std::string address;
    bool refused;
  };
  // The table pins a check on the form of the text. A plain address needs a private-looking start
  // and a mask, and 33 is too large a one; texts with a colon and the empty text go on to veznet
  // as typed.
  const Case cases[] = {
      {"192.168.1.5/33", true},    {"11.0.0.1/24", true},   {"192.168.1.5", true},
      {"172.31.255.255/8", false}, {"10.999.1.1/1", false}, {"192.168.20.11/24", false},
      {"fe80::1/64", false},       {"a:b.c", false},        {"", false},
  };
  for (const auto& c : cases) {
    DeskFixture f;
    f.privileged.answer = std::string("start veznet service......1,with group: g");
    std::string result = f.app.StartVeznet("g", c.address, "false", "", "");
    EXPECT_EQ(f.app.lastVirtualIP(), c.address) << "stored before any check";
    // A refusal comes before the privileged command, so the user sees one box and no password
    // prompt.
    if (c.refused) {
      EXPECT_EQ(result, "") << c.address;
      EXPECT_TRUE(f.privileged.commands.empty()) << c.address;
      ASSERT_EQ(f.dialogs.boxes.size(), 1u) << c.address;
      EXPECT_EQ(f.dialogs.boxes[0].title, "IP地址:" + c.address + "不规范");
      EXPECT_NE(f.dialogs.boxes[0].message.find("192.168.x.x/mask"), std::string::npos);
    } else {
      EXPECT_EQ(result, "1") << c.address;
      ASSERT_EQ(f.privileged.commands.size(), 1u) << c.address;
      // Index 5 is the value after -vip: program, start, -gn, group, -vip, address.
      EXPECT_EQ(f.privileged.commands[0][5], c.address);
    }
  }
}

TEST(StartVeznet, FailuresShowTheirBoxes) {
  DeskFixture cancelled;
  cancelled.privileged.answer = base::makeError("administrator password dialog cancelled");
  // A failed privileged run returns its error text, while a run whose output gives no process
  // number returns an empty string, as the renamed group below shows.
  EXPECT_EQ(cancelled.app.StartVeznet("g", "", "true", "", ""), "administrator password dialog cancelled");
  EXPECT_EQ(cancelled.dialogs.boxes,
            (std::vector<Box>{{"error", "启动Vezline错误", "专线网络未能正常连接！"}}));

  DeskFixture renamed;  // the daemon prepared another group name than the one passed
  renamed.privileged.answer = std::string("start veznet service......12,with group: g");
  EXPECT_EQ(renamed.app.StartVeznet(" g ", "", "true", "", ""), "");
  ASSERT_EQ(renamed.dialogs.boxes.size(), 1u);
  EXPECT_EQ(renamed.dialogs.boxes[0].title, "组网错误");
}

TEST(StartVeznet, SaysWhatAFirstRunLacksBeforeAskingForRights) {
  // The two flags place ini.dat in the cache or next to the program; either place is enough to
  // start.
  struct Case {
    const char* name;
    std::string group;
    bool iniInCache;
    bool iniBesideProgram;
    std::string title;  // "" when veznet is started
  };
  const Case cases[] = {
      {"no group name", "", true, false, "尚未设置组网口令"},
      {"blank group name", "  ", true, false, "尚未设置组网口令"},
      {"no parameter file", "home2026ab", false, false, "缺少参数文件ini.dat"},
      {"parameter file beside the program", "home2026ab", false, true, ""},
      {"provisioned", "home2026ab", true, false, ""},
  };
  for (const auto& c : cases) {
    DeskFixture f;
    // The fixture starts out with ini.dat in its cache, so a case without it has to remove it
    // first.
    if (!c.iniInCache) (void)f.files.remove(std::string(DeskFixture::kCache) + "ini.dat");
    if (c.iniBesideProgram) (void)f.files.write("/opt/vez/ini.dat", base::toBytes("p"), 0644);
    // Repeats the case's own group, so a start that gets through the checks is recognised and
    // returns 5.
    f.privileged.answer = "start veznet service......5,with group: " + c.group;
    std::string result = f.app.StartVeznet(c.group, "", "true", "", "");
    if (c.title.empty()) {
      EXPECT_EQ(result, "5") << c.name;
      EXPECT_TRUE(f.dialogs.boxes.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(result, "") << c.name;
    EXPECT_TRUE(f.privileged.commands.empty())
        << c.name << ": no password dialog for a start that cannot work";
    ASSERT_EQ(f.dialogs.boxes.size(), 1u) << c.name;
    EXPECT_EQ(f.dialogs.boxes[0].title, c.title) << c.name;
    EXPECT_NE(f.dialogs.boxes[0].message.find("网络配置"), std::string::npos) << "says where to fix it";
  }
}

TEST(StartVeznet, AFailedStartShowsVeznetsReason) {
  DeskFixture noStart;  // veznet printed its reason and no start line
  // The run itself succeeds here, so the failure is noticed only because no start line is found in
  // the output.
  noStart.privileged.answer =
      std::string("2026/01/02 03:04:05 读取参数失败: bad ini.dat\n2026/01/02 03:04:05 联网失败\n");
  EXPECT_EQ(noStart.app.StartVeznet("home2026ab", "", "true", "", ""), "");
  ASSERT_EQ(noStart.dialogs.boxes.size(), 1u);
  EXPECT_EQ(noStart.dialogs.boxes[0].title, "组网错误");
  // Both log lines appear in the box, in order and without their time stamps.
  EXPECT_NE(noStart.dialogs.boxes[0].message.find("读取参数失败: bad ini.dat\n联网失败"), std::string::npos)
      << noStart.dialogs.boxes[0].message;

  DeskFixture failed;  // veznet ended with a failure status
  // The box drops the exit status and the time stamp and puts the remaining reason after the fixed
  // text and a blank line.
  failed.privileged.answer = base::makeError("exit status 1: 2026/01/02 03:04:05 cannot open /dev/net/tun");
  failed.app.StartVeznet("home2026ab", "", "true", "", "");
  ASSERT_EQ(failed.dialogs.boxes.size(), 1u);
  EXPECT_EQ(failed.dialogs.boxes[0].message, "专线网络未能正常连接！\n\ncannot open /dev/net/tun");
}

TEST(StartOutput, FailureReasonIsTheLastLinesWithoutTheirTime) {
  EXPECT_EQ(failureReason(""), "");
  EXPECT_EQ(failureReason("\n \n"), "");
  // Five lines go in and the last four come out, so "a" is dropped. Time stamps are cut line by
  // line, and lines without one stay as they are.
  EXPECT_EQ(failureReason("2026/01/02 03:04:05 a\nb\n2026/01/02 03:04:05 c\nd\ne\n"), "b\nc\nd\ne");
  EXPECT_EQ(failureReason("2026/1/2 x"), "2026/1/2 x") << "not a time stamp";
}

// Both outcomes come back as plain text: the daemon's output on success, or the fixed marker
// followed by the error. The marker is what tells them apart, so its wording and its place at the
// front must stay.
TEST(StopVeznet, FailureTextStartsWithTheMarkerThePageLooksFor) {
  DeskFixture ok;
  ok.privileged.answer = std::string("stopped");
  EXPECT_EQ(ok.app.StopVeznet("g"), "stopped");
  EXPECT_EQ(ok.privileged.commands[0], (base::CommandLine{"/opt/vez/veznet", "stop", "-gn", "g"}));
  EXPECT_EQ(ok.privileged.prompts[0], "关闭安全专线连接，需要管理员权限");

  DeskFixture cancelled;
  cancelled.privileged.answer = base::makeError("exit status 126");
  EXPECT_EQ(cancelled.app.StopVeznet("g"), "执行错误：exit status 126");
  EXPECT_EQ(cancelled.dialogs.boxes,
            (std::vector<Box>{{"error", "停止Vezline错误", "专线网络还在正常运行中!"}}));
}

TEST(StatusQueries, AskTheDaemonAtThePortOfItsFile) {
  DeskFixture f;
  // The line break after the number is accepted when the port is read.
  f.putCache("home.port", "41234\n");
  f.http.replies["/getvirtualip"] = {200, "10.8.0.7/24"};
  f.http.replies["/getpulsestatus"] = {200, "running"};
  EXPECT_EQ(f.app.StatusVeznet("home"), 1);
  EXPECT_EQ(f.app.IsPulseRunning("home"), 1);
  EXPECT_EQ(f.app.GetVirtualIP("home"), "10.8.0.7/24");
  // Checks the calls made so far: the port must come from home.port for all the queried paths.
  for (const auto& [port, path] : f.http.asked) EXPECT_EQ(port, 41234) << path;

  f.http.replies["/getpulsestatus"] = {200, "stoped"};
  EXPECT_EQ(f.app.IsPulseRunning("home"), 0);
  // An answer alone does not count as running. With status 404 something listens on the port, yet
  // StatusVeznet gives 0.
  f.http.replies["/getvirtualip"] = {404, "404 page not found"};
  EXPECT_EQ(f.app.StatusVeznet("home"), 0);
  // With no replies set the fake has nothing to answer, which stands for a port file whose daemon
  // is gone.
  f.http.replies.clear();
  EXPECT_EQ(f.app.StatusVeznet("home"), 0);
  EXPECT_EQ(f.app.GetVirtualIP("home"), "");
}

TEST(StatusQueries, AMissingDaemonIsLoggedOnceNotOnEveryPoll) {
  // Created before the fixture, so lines logged while the fixture is set up are captured as well.
  vez::testing::LogCapture log;
  DeskFixture f;
  // Filters the captured log anew on each call, so the counts below are running totals.
  auto portLines = [&] {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.starts_with("status port:")) out.push_back(line);
    }
    return out;
  };
  // Five rounds of two queries make ten lookups of the missing port file, and one line for all of
  // them.
  for (int poll = 0; poll < 5; ++poll) {
    f.app.StatusVeznet("home2026ab");
    f.app.IsPulseRunning("home2026ab");
  }
  ASSERT_EQ(portLines().size(), 1u);
  // A line is written when the result changes and not per lookup: missing, then 41234, then
  // missing again makes three lines.
  f.putCache("home2026ab.port", "41234");
  f.app.StatusVeznet("home2026ab");
  f.app.StatusVeznet("home2026ab");
  ASSERT_EQ(portLines().size(), 2u) << "the daemon is found again, once";
  EXPECT_EQ(portLines()[1], "status port: 41234 for group home2026ab");
  (void)f.files.remove(std::string(DeskFixture::kCache) + "home2026ab.port");
  f.app.StatusVeznet("home2026ab");
  f.app.StatusVeznet("home2026ab");
  EXPECT_EQ(portLines().size(), 3u) << "and its going away, once";
}

TEST(StatusQueries, MissingOrBadPortFileMeansStoppedWithoutAskingAnyPort) {
  // The whole text must be a port number from 1 to 65535. "80 81" and "8080x" begin with a usable
  // number and are still refused.
  const std::optional<std::string> files[] = {std::nullopt, "", "abc", "0", "70000", "80 81", "-1", "8080x"};
  for (const auto& content : files) {
    DeskFixture f;
    if (content) f.putCache("home.port", *content);
    // These replies would report a running daemon if any port were asked, so the zeros below can
    // only come from the port file.
    f.http.replies["/getvirtualip"] = {200, "10.8.0.7/24"};
    f.http.replies["/getpulsestatus"] = {200, "running"};
    EXPECT_EQ(f.app.StatusVeznet("home"), 0) << content.value_or("(missing)");
    EXPECT_EQ(f.app.IsPulseRunning("home"), 0);
    EXPECT_EQ(f.app.GetVirtualIP("home"), "");
    EXPECT_TRUE(f.http.asked.empty()) << content.value_or("(missing)");
  }
}

TEST(GroupFiles, GroupNamesNeverLeaveTheirDirectory) {
  DeskFixture f;
  // Slashes in a group name become underscores, so ../../etc/x is looked up as .._.._etc_x inside
  // the cache. The port file exists under that name alone, and a status of 1 shows it was found.
  f.putCache(".._.._etc_x.port", "8080");
  f.http.replies["/getvirtualip"] = {200, "10.8.0.7/24"};
  EXPECT_EQ(f.app.StatusVeznet("../../etc/x"), 1);
  // The log path is built by the same replacement, so it stays below the log directory.
  f.app.ShowLog("../../etc/passwd", 60);
  ASSERT_EQ(f.runner.commands.size(), 1u);
  EXPECT_EQ(f.runner.commands[0],
            (base::CommandLine{"tail", "-n", "60", "/opt/vez/log/.._.._etc_passwd.log"}));
}

TEST(GetpidFromLockFile, ReadsTheDigits) {
  struct Case {
    std::optional<std::string> lock;
    int pid;
  };
  // A missing file gives -1, while a file without digits gives 0. Digits are also picked out of
  // other text, as in pid=77;.
  const Case cases[] = {{"1234\n", 1234}, {std::nullopt, -1}, {"abc\n", 0}, {"0\n", 0}, {"pid=77;\n", 77}};
  for (const auto& c : cases) {
    DeskFixture f;
    if (c.lock) f.putCache("home.lock", *c.lock);
    EXPECT_EQ(f.app.GetpidFromLockFile("home"), c.pid) << c.lock.value_or("(missing)");
  }
  // An empty group stands for the last one used: the name is read from lastgroup.name without its
  // line break, and then leads to home.lock.
  DeskFixture byLastGroup;
  byLastGroup.putCache("lastgroup.name", "home\n");
  byLastGroup.putCache("home.lock", "55\n");
  EXPECT_EQ(byLastGroup.app.GetpidFromLockFile(""), 55);
}

TEST(LastGroupName, SavedWithLineBreakAndReadWithout) {
  DeskFixture f;
  EXPECT_EQ(f.app.GetLastGroupName(), "") << "first run";
  f.app.SaveGroupName("home 1");
  // The line break is part of the stored form, and GetLastGroupName takes it off again; a reader
  // that kept it would look for the wrong group files.
  EXPECT_EQ(f.files.text(std::string(DeskFixture::kCache) + "lastgroup.name"), "home 1\n");
  EXPECT_EQ(f.files.files().at(std::string(DeskFixture::kCache) + "lastgroup.name").mode, 0666u);
  EXPECT_EQ(f.app.GetLastGroupName(), "home 1");
  EXPECT_EQ(f.app.lastGroupName(), "home 1");
}

TEST(ClearIP, RemovesTheAddressFileAndToleratesItsAbsence) {
  DeskFixture f;
  f.putCache("home.ip", "10.8.0.7\n");
  f.app.ClearIP("home");
  EXPECT_FALSE(f.files.exists(std::string(DeskFixture::kCache) + "home.ip"));
  // The file is already gone, and the call must simply return.
  f.app.ClearIP("home");
}

TEST(CreateGUID, TwentyLowercaseHexCharactersFromTheRandomSource) {
  DeskFixture f;
  std::string a = f.app.CreateGUID();
  // Two hex characters per byte, so the text stands for 10 random bytes.
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  // Equal results also show that no clock or counter is mixed in; the text depends on the random
  // source alone.
  EXPECT_EQ(f.app.CreateGUID(), a) << "same random bytes, same text";
  f.random.set(42);
  EXPECT_NE(f.app.CreateGUID(), a);
}

TEST(PlainCommands, NatTestAndLogTailGiveOutputOrEmptyText) {
  DeskFixture f;
  // One fake runner answers both commands. Neither needs raised rights, so they do not go through
  // the privileged runner.
  f.runner.answer = std::string("NAT类型: 3");
  EXPECT_EQ(f.app.TestNatType(""), "NAT类型: 3");
  EXPECT_EQ(f.runner.commands.back(), (base::CommandLine{"/opt/vez/veznet", "nattype"}));
  EXPECT_EQ(f.app.ShowLog("home", 60), "NAT类型: 3");
  EXPECT_EQ(f.runner.commands.back(), (base::CommandLine{"tail", "-n", "60", "/opt/vez/log/home.log"}));
  f.runner.answer = base::makeError("exit status 1");
  EXPECT_EQ(f.app.ShowLog("home", -5), "");
  // A negative line count is passed to tail as 0. Index 2 is the value after -n.
  EXPECT_EQ(f.runner.commands.back()[2], "0");
}

TEST(TestNatType, AFailedTestSaysWhyAndShowsTheTypeTheRoutersReported) {
  // The exit status in front must not reach the user: the expected text starts its reason at "no
  // STUN server configured".
  const std::string noServer =
      "exit status 1: no STUN server configured: give one with -s host:port, or list them in "
      "NAT_STUN_SERVERS";
  struct Case {
    const char* name;
    std::optional<HttpReply> nat;  // the daemon's /nattype answer; none: no daemon
    std::string natLine;
  };
  // The last two cases expect the same line: no answer at all and a daemon that does not know the
  // path both lead to the advice to join the network first.
  const Case cases[] = {
      {"node runs, router answered",
       HttpReply{200, R"({"type":4,"name":"Full cone NAT","name_cn":"完全锥形","from_router":true})"},
       "路由服务器报告的本机NAT类型：完全锥形（Full cone NAT）"},
      {"node runs, no router answer yet",
       HttpReply{200, R"({"type":5,"name":"Symmetric NAT","name_cn":"对称型","from_router":false})"},
       "路由服务器还没有应答本机"},
      {"no node", std::nullopt, "接入专线网络后"},
      {"an older daemon without the path", HttpReply{404, "404 page not found"}, "接入专线网络后"},
  };
  for (const auto& c : cases) {
    DeskFixture f;
    // Written for every case, also for "no node", so there the port is known and the request goes
    // unanswered.
    f.putCache("home2026ab.port", "41234");
    if (c.nat) f.http.replies["/nattype"] = *c.nat;
    f.runner.answer = base::makeError(noServer);
    std::string text = f.app.TestNatType("home2026ab");
    EXPECT_TRUE(text.starts_with("NAT类型检测未能进行：\nno STUN server configured"))
        << c.name << ": " << text;
    EXPECT_NE(text.find(c.natLine), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("stun_server"), std::string::npos) << c.name << ": says how to get the full test";
    EXPECT_NE(text.find("NAT_STUN_SERVERS=主机:端口"), std::string::npos) << c.name;
  }

  // The STUN advice depends on the reason. No port file or reply is set here, and the text still
  // starts with the same heading.
  DeskFixture other;  // another failure: its reason, without the STUN advice
  other.runner.answer = base::makeError("signal 9");
  std::string text = other.app.TestNatType("home2026ab");
  EXPECT_TRUE(text.starts_with("NAT类型检测未能进行：\nsignal 9")) << text;
  EXPECT_EQ(text.find("stun_server"), std::string::npos);
}

TEST(GetNodeInfo, NatTypeAndAShortPeerListWhileTheNodeRuns) {
  // Without a daemon the result keeps its three keys, with null, an empty list and 0, so a caller
  // can read them without first asking whether the node runs.
  DeskFixture stopped;
  EXPECT_EQ(stopped.app.GetNodeInfo("home2026ab"),
            (nlohmann::json{{"nat", nullptr}, {"peers", nlohmann::json::array()}, {"peerCount", 0}}));

  DeskFixture f;
  f.putCache("home2026ab.port", "41234");
  f.http.replies["/nattype"] = {
      200, R"({"type":7,"name":"Port restricted NAT","name_cn":"端口限制型","from_router":true})"};
  // The first four peers cover the three path names and four kinds of reason: empty, known, two
  // joined by a semicolon, and unknown.
  nlohmann::json peers = nlohmann::json::array();
  peers.push_back({{"ip", "10.8.0.2"}, {"path", "direct"}, {"reason", ""}});
  peers.push_back({{"ip", "10.8.0.3"}, {"path", "router"}, {"reason", "both sides symmetric NAT"}});
  peers.push_back({{"ip", "10.8.0.4"},
                   {"path", "router"},
                   {"reason", "no answer from the peer's address yet; no router answered for 300 s"}});
  peers.push_back({{"ip", "10.8.0.5"}, {"path", "LAN"}, {"reason", "something new"}});
  // Adds 34 peers, numbers 6 to 39, to the four above, which makes the 38 expected below.
  for (int i = 6; i < 40; ++i) peers.push_back({{"ip", "10.8.0." + std::to_string(i)}, {"path", "direct"}});
  f.http.replies["/peers.json"] = {200, nlohmann::json{{"peers", peers}}.dump()};
  auto info = f.app.GetNodeInfo("home2026ab");
  EXPECT_EQ(info["nat"]["name_cn"], "端口限制型");
  EXPECT_EQ(info["peerCount"], 38) << "the whole list was read, beyond the status paths' 1024 bytes";
  // The list is cut to kShownPeers while peerCount still gives the full number, so the two differ
  // on purpose.
  ASSERT_EQ(info["peers"].size(), App::kShownPeers);
  EXPECT_EQ(info["peers"][0],
            (nlohmann::json{{"ip", "10.8.0.2"}, {"path", "direct"}, {"pathText", "直连"}, {"reason", ""}}));
  EXPECT_EQ(info["peers"][1]["pathText"], "中转");
  EXPECT_EQ(info["peers"][1]["reason"], "双方都是对称型NAT");
  // Both parts are translated separately, joined by a full-width semicolon, and the 300 seconds
  // are carried over from the English text.
  EXPECT_EQ(info["peers"][2]["reason"], "对方地址尚无应答；路由服务器300秒无应答");
  EXPECT_EQ(info["peers"][3]["pathText"], "局域网");
  EXPECT_EQ(info["peers"][3]["reason"], "something new") << "an unknown reason is shown as it came";

  // A reply with status 200 that is not JSON leaves the list empty instead of failing the call.
  f.http.replies["/peers.json"] = {200, "{not json"};
  EXPECT_EQ(f.app.GetNodeInfo("home2026ab")["peers"], nlohmann::json::array());
}

TEST(ExportCert, CopiesTheCertificateToTheChosenPlace) {
  // No place is chosen, which counts as a cancel: the dialog was asked for, but no box follows.
  DeskFixture cancelled;
  cancelled.app.ExportCert();
  EXPECT_TRUE(cancelled.dialogs.boxes.empty());
  ASSERT_EQ(cancelled.dialogs.requests.size(), 1u);
  EXPECT_EQ(cancelled.dialogs.requests[0].fileName, "my.cert");
  EXPECT_TRUE(cancelled.dialogs.requests[0].canCreateFolders);

  DeskFixture missing;
  missing.dialogs.chosen = std::string("/home/u/my.cert");
  missing.app.ExportCert();
  ASSERT_EQ(missing.dialogs.boxes.size(), 1u);
  EXPECT_EQ(missing.dialogs.boxes[0].title, "读取证书文件错误");
  // The certificate is read before anything is written, so a missing one leaves no empty file at
  // the chosen place.
  EXPECT_FALSE(missing.files.exists("/home/u/my.cert"));

  DeskFixture ok;
  // The explicit length 10 keeps the zero byte and what follows it; without it the text would end
  // after CERT. The copy must not stop there either.
  ok.putCache("my.cert", std::string("CERT\0BYTES", 10));
  ok.dialogs.chosen = std::string("/home/u/my.cert");
  ok.app.ExportCert();
  EXPECT_EQ(ok.files.text("/home/u/my.cert"), ok.files.text(std::string(DeskFixture::kCache) + "my.cert"));
  EXPECT_EQ(ok.files.files().at("/home/u/my.cert").mode, 0644u);
  EXPECT_EQ(ok.dialogs.boxes, (std::vector<Box>{{"info", "温馨提示", "导出证书成功！"}}));
}

TEST(PageHelpers, EventsAndDialogFailures) {
  DeskFixture f;
  f.app.SetAdvURL("https://example.invalid/a");
  f.app.SetAdvImg("assets/images/x.png");
  ASSERT_EQ(f.events.events.size(), 2u);
  EXPECT_EQ(f.events.events[0],
            (std::pair<std::string, nlohmann::json>{"SetAdvURL", "https://example.invalid/a"}));
  EXPECT_EQ(f.events.events[1], (std::pair<std::string, nlohmann::json>{"SetAdvImg", "assets/images/x.png"}));

  // Both helpers return an empty string on failure, so the box is where the user learns the
  // reason. The titles are alike and the messages name the dialog that failed.
  f.dialogs.chosen = base::makeError("no display");
  EXPECT_EQ(f.app.OpenFileDialog({}), "");
  EXPECT_EQ(f.app.OpenSaveFileDialog({}), "");
  EXPECT_EQ(f.dialogs.boxes, (std::vector<Box>{{"error", "对话框错误", "显示文件对话框出错: no display"},
                                               {"error", "对话框错误", "显示另存为对话框错误: no display"}}));
}

}  // namespace
}  // namespace vez::desk
