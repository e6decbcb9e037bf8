/*
 * Answers the update words with an exit status, and for the window and "serve" starts a loop whose
 * callback restarts the program after a swap. The restarted process finds a note from the old one,
 * waits for it to end and logs the change before its own loop begins. main asks InitSelfUpdate
 * first and goes on to DoUpdatingSelf only when that returns no status.
 */
#include "apps/vezdesk/self_update.hpp"

#include <cstdio>
#include <memory>

#include "apps/common/restart_self.hpp"
#include "apps/common/update_words.hpp"
#include "apps/vezdesk/append_log.hpp"
#include "base/logger.hpp"
#include "build_settings.hpp"
#include "config/paths.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/program_location.hpp"

namespace vez::desk::app {

namespace {

// The predecessor ends right after starting this process; it may still hold
// the file-service port for a moment.
constexpr std::chrono::seconds kPredecessorLimit{10};

config::EnvLookup processEnvironment() {
  return [](const std::string& name) { return platform::environmentValue(name); };
}

// The path stays a result: when the program file cannot be found, the callers here that need a
// plain string take "" instead.
common::OwnProgram ownProgram(const char* argv0) {
  return {common::ownProgramPath(argv0 ? argv0 : ""), deskProgramName(), deskVersion()};
}

// Status 1 when the server answered, 0 when not.
int printServerVersion(const char* label) {
  auto newest = common::CheckProgram(common::updateSettings(processEnvironment()), deskProgramName());
  if (!newest) {
    std::printf("CheckProgram Error: %s\n", newest.message().c_str());
    return 0;
  }
  std::printf("%s %s\n", label, newest->Version.c_str());
  return 1;
}

// Here 0 means success, the reverse of printServerVersion.
int publishWord(const char* argv0) {
  if (!common::PublishSelf(ownProgram(argv0), common::updateSettings(processEnvironment()))) {
    std::printf("❌程序发布失败.\n");
    return 1;
  }
  std::printf("✅程序发布成功,版本： %s\n", deskVersion());
  return 0;
}

// The window's log is opened later; a restarted window says here, in the
// same file, which version it replaced (its standard streams are null).
void logRestart(const common::RestartNote& note, bool window, const std::string& programPath) {
  // The sink is set before the wait, so that the messages below reach the log file. Without a
  // program path there is no folder to log in, and the sink stays as it was.
  if (window && !programPath.empty()) {
    platform::PosixFiles files;
    config::ProgramPaths paths(files, config::programDirOf(programPath).valueOr(""));
    base::Logger::instance().setSink(
        std::make_shared<AppendLogSink>(paths.UnderCurrentPath("vezclient.log")));
  }
  // Running out of time is only logged; the start goes on either way.
  if (!common::waitForPredecessor(note, kPredecessorLimit)) {
    base::logItems("the previous process", note.predecessor, "still runs; starting anyway");
  }
  base::logItems("程序已更新到最新版本。", "updated from", note.fromVersion, "to", deskVersion());
}

}  // namespace

std::string deskProgramName() { return common::programNameFor(build::kDeskProgramId, ""); }

std::optional<int> InitSelfUpdate(int argc, char** argv) {
  const std::string word = argc > 1 ? argv[1] : "";
  if (word == "publish") return publishWord(argv[0]);
  if (word == "version") {
    // Printed before the server is asked, so this build's version appears even when no answer
    // comes.
    std::printf("Version: %s\n", deskVersion());
    return printServerVersion("Server Version:");
  }
  if (word == "serverversion") return printServerVersion("Version:");
  return std::nullopt;
}

std::unique_ptr<common::UpdateLoop> DoUpdatingSelf(int argc, char** argv) {
  const std::string word = argc > 1 ? argv[1] : "";
  // This return comes before the restart note is taken, so words such as "send" neither wait nor
  // log.
  if (!word.empty() && word != "serve") return nullptr;
  common::OwnProgram program = ownProgram(argv[0]);
  if (auto note = common::takeRestartNote(processEnvironment()))
    logRestart(*note, word.empty(), program.path.valueOr(""));
  // argv[0] is left out because the path is passed on its own: "vezdesk serve x" gives {"serve",
  // "x"}.
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string path = program.path.valueOr("");
  // The callback runs after this function has returned, so it holds its own copies of args and
  // path.
  return common::UpdateLoop::start(common::updateSettings(processEnvironment()), program, [args, path] {
    common::RestartSelf(path, args, deskVersion(), nullptr);
    // Reached only when the restart failed, since a successful RestartSelf ends this process.
    base::logItems("the updated program could not be started; this one goes on until it is started again");
  });
}

std::string selfUpdateUsage() {
  return "\nUpdate words (the window and \"serve\" also check for a newer vezdesk and restart from it):\n"
         "       vezdesk publish         publish this program file to the update server, signed with\n"
         "                               VEZ_PUBLISH_KEY (status 0 on success, 1 on failure)\n"
         "       vezdesk version         this version and the newest published one (status 1 when the\n"
         "                               server answered, 0 when not)\n"
         "       vezdesk serverversion   the newest published version (status 1 when the server\n"
         "                               answered, 0 when not)" +
         common::updateSettingsHelp("./vezdesk publish | version | serverversion");
}

}  // namespace vez::desk::app
