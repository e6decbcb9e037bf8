// The command words of veznet, each a small handler returning the exit
// status. To add a command: one handler file and one line in command_table.cpp.
#pragma once

#include <string_view>

#include "apps/veznet/invocation.hpp"

namespace vez::veznet {

using CommandHandler = int (*)(Invocation&);

struct CommandEntry {
  std::string_view word;
  CommandHandler handler;
};

// The handler for word, or nullptr ("invalid command: <word>").
CommandHandler findCommand(std::string_view word);

int cmdStart(Invocation& inv);
int cmdStop(Invocation& inv);
int cmdRestart(Invocation& inv);
int cmdStatus(Invocation& inv);
int cmdDaemon(Invocation& inv);
int cmdHelp(Invocation& inv);
int cmdShowini(Invocation& inv);
int cmdRegistercert(Invocation& inv);
int cmdExportcert(Invocation& inv);
int cmdPeers(Invocation& inv);
int cmdNattype(Invocation& inv);
int cmdPublish(Invocation& inv);
int cmdVersion(Invocation& inv);
int cmdLatestversion(Invocation& inv);

}  // namespace vez::veznet
