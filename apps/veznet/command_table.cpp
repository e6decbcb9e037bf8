/*
 * Maps command words to handlers through a table built at compile time, in which the four help
 * spellings share one handler.
 */
#include <array>

#include "apps/veznet/commands.hpp"

namespace vez::veznet {

namespace {
constexpr std::array kCommands = {
    CommandEntry{"start", cmdStart},
    CommandEntry{"stop", cmdStop},
    CommandEntry{"restart", cmdRestart},
    CommandEntry{"status", cmdStatus},
    CommandEntry{"daemon", cmdDaemon},
    CommandEntry{"nattype", cmdNattype},
    CommandEntry{"showini", cmdShowini},
    CommandEntry{"registercert", cmdRegistercert},
    CommandEntry{"exportcert", cmdExportcert},
    CommandEntry{"peers", cmdPeers},
    CommandEntry{"publish", cmdPublish},
    CommandEntry{"version", cmdVersion},
    CommandEntry{"latestversion", cmdLatestversion},
    CommandEntry{"help", cmdHelp},
    CommandEntry{"-h", cmdHelp},
    CommandEntry{"-help", cmdHelp},
    CommandEntry{"--help", cmdHelp},
};
}  // namespace

// Compares whole words, case included: "-help" finds cmdHelp, "Help" gives nullptr. The first
// match wins, so a repeated word further down would never be reached.
CommandHandler findCommand(std::string_view word) {
  for (const auto& entry : kCommands) {
    if (entry.word == word) return entry.handler;
  }
  return nullptr;
}

}  // namespace vez::veznet
