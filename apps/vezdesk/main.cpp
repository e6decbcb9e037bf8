// vezdesk: the desktop program. Without arguments it opens the window; the
// words "serve" and "send" run the file transfer without a window.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "apps/vezdesk/append_log.hpp"
#include "apps/vezdesk/gtk_dialogs.hpp"
#include "apps/vezdesk/gui_library.hpp"
#include "apps/vezdesk/headless.hpp"
#include "apps/vezdesk/host_runners.hpp"
#include "apps/vezdesk/self_update.hpp"
#include "apps/vezdesk/transfer_calls.hpp"
#include "apps/vezdesk/window.hpp"
#include "config/paths.hpp"
#include "desk/app.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/program_location.hpp"
#include "platform/posix/system_clock.hpp"

namespace {

using namespace vez;

// The NAT test takes about 30 seconds; allow for slow STUN servers.
constexpr std::chrono::seconds kPlainCommandLimit{90};
// Window tests only: JavaScript run in the page once it has loaded.
constexpr const char* kTestScriptVariable = "VEZDESK_TEST_SCRIPT";

std::string usage() {
  return "Usage: vezdesk            open the desktop window (start and stop the node, import ini.dat)\n"
         "       vezdesk --help     show this text\n"
         "The node program veznet must lie in the same folder as vezdesk; both share its .veznet-cache "
         "folder.\n";
}

std::string programDirectory(const char* argv0) {
  auto exe = platform::findExecutable(argv0 ? argv0 : "");
  if (!exe) return {};
  return config::programDirOf(*exe).valueOr("");
}

int runWindow(int argc, char** argv) {
  std::string programDir = programDirectory(argv[0]);
  platform::PosixFiles files;
  config::ProgramPaths paths(files, programDir);
  paths.HashConfigPath();
  base::Logger::instance().setSink(
      std::make_shared<desk::app::AppendLogSink>(paths.UnderCurrentPath("vezclient.log")));

  if (auto loaded = desk::app::loadGui(); !loaded.ok()) {
    base::logItems("vezdesk:", loaded.message());
    std::fprintf(stderr, "vezdesk: %s\n", loaded.message().c_str());
    return 1;
  }
  if (!desk::app::gui().gtk_init_check(&argc, &argv)) {
    base::logItems("vezdesk: cannot open the display");
    std::fputs("vezdesk: cannot open the display (is DISPLAY set? without one: xvfb-run -a vezdesk)\n",
               stderr);
    return 1;
  }
  desk::app::GtkDialogs dialogs;
  desk::app::PageEvents events;
  desk::app::TimedRunner runner(kPlainCommandLimit);
  desk::app::PkexecRunner privileged;
  desk::app::HttplibLoopback http;
  platform::SystemRandom random;
  platform::SystemClock clock;
  desk::App app({files, dialogs, events, runner, privileged, http, random, clock, programDir});

  // The file service of this desktop; without it the window still opens.
  desk::app::TransferRuntime transfer(events, desk::kFileServicePort);
  if (!transfer.start("0.0.0.0:" + std::to_string(desk::kFileServicePort))) std::puts("listen error!");
  desk::BoundTable calls = desk::app::withTransferCalls(desk::appCalls(), transfer);
  desk::app::Window window(app, calls, events, platform::environmentValue(kTestScriptVariable));
  dialogs.setParent(window.gtkWindow());
  window.run();
  // Calls may still wait in the pool (a 30-second NAT test, a dialog that can
  // no longer be shown): the window is gone, so the process ends here at once.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  desk::app::TransferRuntime::tuneGrpc();
  std::string word = argc > 1 ? argv[1] : "";
  if (auto status = desk::app::InitSelfUpdate(argc, argv)) return *status;
  // The window and "serve" keep themselves up to date on a thread of their own.
  auto updating = desk::app::DoUpdatingSelf(argc, argv);
  if (word == "serve" || word == "send") return desk::app::runHeadless(argc, argv);
  if (word == "--help" || word == "-h" || word == "help") {
    std::fputs((usage() + desk::app::headlessUsage() + desk::app::selfUpdateUsage()).c_str(), stdout);
    return 0;
  }
  if (!word.empty()) {
    std::fprintf(stderr, "vezdesk: unknown word \"%s\"\n%s", word.c_str(), usage().c_str());
    return 2;
  }
  return runWindow(argc, argv);
}
