// Fakes of the desktop core's seams, recording what App asked of them (tests linking vez::desk).
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desk/app.hpp"
#include "vez_test/fake_clock.hpp"
#include "vez_test/fixed_random.hpp"
#include "vez_test/memory_files.hpp"

namespace vez::desk::testing {

struct Box {
  std::string kind;  // "error" or "info"
  std::string title;
  std::string message;
  bool operator==(const Box&) const = default;
};

// Message boxes return at once as if OK was pressed, so code under test never waits for a user.
class FakeDialogs final : public Dialogs {
 public:
  std::string errorBox(const std::string& t, const std::string& m) override {
    boxes.push_back({"error", t, m});
    return kOkButton;
  }
  std::string infoBox(const std::string& t, const std::string& m) override {
    boxes.push_back({"info", t, m});
    return kOkButton;
  }
  base::Result<std::string> openFile(const FileDialogRequest& r) override {
    requests.push_back(r);
    return chosen;
  }
  base::Result<std::string> saveFile(const FileDialogRequest& r) override {
    requests.push_back(r);
    return chosen;
  }
  std::vector<Box> boxes;
  std::vector<FileDialogRequest> requests;
  // Shared by open and save dialogs and kept until the test changes it; set an error here to make
  // both fail.
  base::Result<std::string> chosen = std::string();  // what the next dialog answers
};

// One fake serves both runner interfaces, so a test reads plain and prompted commands the same
// way.
class FakeRunner final : public OutputRunner, public PrivilegedRunner {
 public:
  base::Result<std::string> run(const base::CommandLine& argv) override {
    commands.push_back(argv);
    return answer;
  }
  base::Result<std::string> run(const base::CommandLine& argv, const std::string& prompt) override {
    prompts.push_back(prompt);
    // Forwards to the plain overload, so a prompted command lands in `commands` too. If one runner
    // gets both kinds, indexes in `prompts` and `commands` no longer match.
    return run(argv);
  }
  std::vector<base::CommandLine> commands;
  std::vector<std::string> prompts;
  base::Result<std::string> answer = std::string();
};

class FakeHttp final : public LoopbackHttp {
 public:
  base::Result<HttpReply> get(std::uint16_t port, const std::string& path, std::size_t maxBody) override {
    // Recorded before the lookup, so refused requests show up as well.
    asked.push_back({port, path});
    // Replies are found by path alone; the port is recorded but does not affect the answer.
    auto it = replies.find(path);
    if (it == replies.end()) return base::makeError("connection refused");
    HttpReply reply = it->second;
    // Cuts only this copy, and min() keeps resize from padding a short body: 10 bytes with maxBody
    // 4 become 4, with maxBody 100 they stay 10.
    reply.body.resize(std::min(reply.body.size(), maxBody));
    return reply;
  }
  std::vector<std::pair<std::uint16_t, std::string>> asked;
  std::map<std::string, HttpReply> replies;
};

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    // The name is copied because a string_view may not outlive the call.
    events.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// App over fakes, with the program directory "/opt/vez".
struct DeskFixture {
  vez::testing::MemoryFiles files;
  FakeDialogs dialogs;
  RecordingSink events;
  FakeRunner runner;      // plain commands
  FakeRunner privileged;  // administrator commands
  FakeHttp http;
  vez::testing::FixedRandom random{0x0123456789abcdefULL};
  vez::testing::FakeClock clock;
  // Declared after the fakes it is given, so they are built before it and destroyed after it. It
  // is also built before the constructor body writes the parameters file.
  App app{AppDeps{files, dialogs, events, runner, privileged, http, random, clock, "/opt/vez/"}};

  // Must keep its trailing slash, since putCache appends the file name directly.
  static constexpr const char* kCache = "/opt/vez/.veznet-cache/";
  // Provisioned: a start goes as far as veznet.
  DeskFixture() { putCache(kIniDatName, "parameters"); }
  void putCache(const std::string& name, const std::string& text) {
    (void)files.write(kCache + name, base::toBytes(text), 0644);
  }
};

}  // namespace vez::desk::testing
