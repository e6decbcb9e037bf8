#include <gtest/gtest.h>

#include "desk/start_output.hpp"
#include "vez_test/desk_fakes.hpp"

namespace vez::desk {
namespace {

using testing::Box;
using testing::DeskFixture;

struct StartOutputCase {
  const char* name;
  std::string output;
  std::string group;
  std::optional<std::string> pid;
};

TEST(StartOutput, ProcessNumberOnlyWhenBothMarkersStandInOrder) {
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
  const std::string group = "a b'\"$(rm -rf /);`x`";
  f.privileged.answer = std::string("start veznet service......4242,with group: ") + group + "\n";
  EXPECT_EQ(f.app.StartVeznet(group, "", "true", "80,443", "5001-5009"), "4242");
  ASSERT_EQ(f.privileged.commands.size(), 1u);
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
    if (c.refused) {
      EXPECT_EQ(result, "") << c.address;
      EXPECT_TRUE(f.privileged.commands.empty()) << c.address;
      ASSERT_EQ(f.dialogs.boxes.size(), 1u) << c.address;
      EXPECT_EQ(f.dialogs.boxes[0].title, "IP地址:" + c.address + "不规范");
      EXPECT_NE(f.dialogs.boxes[0].message.find("192.168.x.x/mask"), std::string::npos);
    } else {
      EXPECT_EQ(result, "1") << c.address;
      ASSERT_EQ(f.privileged.commands.size(), 1u) << c.address;
      EXPECT_EQ(f.privileged.commands[0][5], c.address);
    }
  }
}

TEST(StartVeznet, FailuresShowTheirBoxes) {
  DeskFixture cancelled;
  cancelled.privileged.answer = base::makeError("administrator password dialog cancelled");
  EXPECT_EQ(cancelled.app.StartVeznet("g", "", "true", "", ""), "administrator password dialog cancelled");
  EXPECT_EQ(cancelled.dialogs.boxes,
            (std::vector<Box>{{"error", "启动Vezline错误", "专线网络未能正常连接！"}}));

  DeskFixture renamed;  // the daemon prepared another group name than the one passed
  renamed.privileged.answer = std::string("start veznet service......12,with group: g");
  EXPECT_EQ(renamed.app.StartVeznet(" g ", "", "true", "", ""), "");
  ASSERT_EQ(renamed.dialogs.boxes.size(), 1u);
  EXPECT_EQ(renamed.dialogs.boxes[0].title, "组网错误");
}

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
  f.putCache("home.port", "41234\n");
  f.http.replies["/getvirtualip"] = {200, "10.8.0.7/24"};
  f.http.replies["/getpulsestatus"] = {200, "running"};
  EXPECT_EQ(f.app.StatusVeznet("home"), 1);
  EXPECT_EQ(f.app.IsPulseRunning("home"), 1);
  EXPECT_EQ(f.app.GetVirtualIP("home"), "10.8.0.7/24");
  for (const auto& [port, path] : f.http.asked) EXPECT_EQ(port, 41234) << path;

  f.http.replies["/getpulsestatus"] = {200, "stoped"};
  EXPECT_EQ(f.app.IsPulseRunning("home"), 0);
  f.http.replies["/getvirtualip"] = {404, "404 page not found"};
  EXPECT_EQ(f.app.StatusVeznet("home"), 0);
  f.http.replies.clear();
  EXPECT_EQ(f.app.StatusVeznet("home"), 0);
  EXPECT_EQ(f.app.GetVirtualIP("home"), "");
}

TEST(StatusQueries, MissingOrBadPortFileMeansStoppedWithoutAskingAnyPort) {
  const std::optional<std::string> files[] = {std::nullopt, "", "abc", "0", "70000", "80 81", "-1", "8080x"};
  for (const auto& content : files) {
    DeskFixture f;
    if (content) f.putCache("home.port", *content);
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
  f.putCache(".._.._etc_x.port", "8080");
  f.http.replies["/getvirtualip"] = {200, "10.8.0.7/24"};
  EXPECT_EQ(f.app.StatusVeznet("../../etc/x"), 1);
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
  const Case cases[] = {{"1234\n", 1234}, {std::nullopt, -1}, {"abc\n", 0}, {"0\n", 0}, {"pid=77;\n", 77}};
  for (const auto& c : cases) {
    DeskFixture f;
    if (c.lock) f.putCache("home.lock", *c.lock);
    EXPECT_EQ(f.app.GetpidFromLockFile("home"), c.pid) << c.lock.value_or("(missing)");
  }
  DeskFixture byLastGroup;
  byLastGroup.putCache("lastgroup.name", "home\n");
  byLastGroup.putCache("home.lock", "55\n");
  EXPECT_EQ(byLastGroup.app.GetpidFromLockFile(""), 55);
}

TEST(LastGroupName, SavedWithLineBreakAndReadWithout) {
  DeskFixture f;
  EXPECT_EQ(f.app.GetLastGroupName(), "") << "first run";
  f.app.SaveGroupName("home 1");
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
  f.app.ClearIP("home");
}

TEST(CreateGUID, TwentyLowercaseHexCharactersFromTheRandomSource) {
  DeskFixture f;
  std::string a = f.app.CreateGUID();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_EQ(f.app.CreateGUID(), a) << "same random bytes, same text";
  f.random.set(42);
  EXPECT_NE(f.app.CreateGUID(), a);
}

TEST(PlainCommands, NatTestAndLogTailGiveOutputOrEmptyText) {
  DeskFixture f;
  f.runner.answer = std::string("NAT类型: 3");
  EXPECT_EQ(f.app.TestNatType(), "NAT类型: 3");
  EXPECT_EQ(f.runner.commands.back(), (base::CommandLine{"/opt/vez/veznet", "nattype"}));
  EXPECT_EQ(f.app.ShowLog("home", 60), "NAT类型: 3");
  EXPECT_EQ(f.runner.commands.back(), (base::CommandLine{"tail", "-n", "60", "/opt/vez/log/home.log"}));
  f.runner.answer = base::makeError("exit status 1");
  EXPECT_EQ(f.app.TestNatType(), "");
  EXPECT_EQ(f.app.ShowLog("home", -5), "");
  EXPECT_EQ(f.runner.commands.back()[2], "0");
}

TEST(ExportCert, CopiesTheCertificateToTheChosenPlace) {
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
  EXPECT_FALSE(missing.files.exists("/home/u/my.cert"));

  DeskFixture ok;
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

  f.dialogs.chosen = base::makeError("no display");
  EXPECT_EQ(f.app.OpenFileDialog({}), "");
  EXPECT_EQ(f.app.OpenSaveFileDialog({}), "");
  EXPECT_EQ(f.dialogs.boxes, (std::vector<Box>{{"error", "对话框错误", "显示文件对话框出错: no display"},
                                               {"error", "对话框错误", "显示另存为对话框错误: no display"}}));
}

}  // namespace
}  // namespace vez::desk
