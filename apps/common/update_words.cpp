/*
 * Asks the server for a program's newest publication and publishes the running program file.
 * Publishing reads the file, builds the signed first message from the settings and the key, and
 * only then creates a client and sends the bytes, with a callback that draws the progress. A
 * failure before the transfer returns early, so nothing is sent for a publication that cannot be
 * signed.
 */
#include "apps/common/update_words.hpp"

#include <cstdio>

#include "apps/common/console_progress.hpp"
#include "base/logger.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/program_location.hpp"
#include "rpc/update_client.hpp"
#include "updatetools/progress_line.hpp"
#include "updatetools/publisher.hpp"

namespace vez::common {

namespace {

// Clears a drawn progress line so that the closing text stands alone.
constexpr const char* kEraseLine = "\r\x1b[2K";

// Tests both settings before it touches the key file, so each missing one is reported by the
// variable to set.
base::Result<updatetools::ProgramInfo> firstMessage(base::ByteView bytes, const OwnProgram& program,
                                                    const UpdateSettings& settings) {
  if (settings.server.empty())
    return base::makeError("no update server is set: set VEZ_UPDATE_SERVER=host:port");
  if (settings.publishKeyFile.empty()) {
    return base::makeError("no signing key is set: set VEZ_PUBLISH_KEY to the publisher's private key file");
  }
  platform::PosixFiles files;
  auto key = files.read(settings.publishKeyFile);
  if (!key) return base::makeError("cannot read the signing key: " + key.message());
  return updatetools::makePublication(bytes, program.name, program.version, settings.server, *key);
}

}  // namespace

base::Result<std::string> ownProgramPath(const std::string& argv0) { return platform::findExecutable(argv0); }

base::Result<updatetools::ProgramInfo> CheckProgram(const UpdateSettings& settings,
                                                    const std::string& programName) {
  if (settings.server.empty()) return base::makeError("no update server is set (VEZ_UPDATE_SERVER)");
  rpc::GrpcUpdateClient client(settings.server);
  return client.CheckProgram(programName);
}

bool PublishSelf(const OwnProgram& program, const UpdateSettings& settings) {
  platform::PosixFiles files;
  // An unknown path is turned into a failed read, so the one test below covers both cases.
  auto bytes = program.path ? files.read(*program.path) : base::Result<base::Bytes>(program.path.error());
  if (!bytes) {
    std::printf("%s\n", bytes.message().c_str());
    return false;
  }
  auto first = firstMessage(*bytes, program, settings);
  if (!first) {
    base::logItems(first.message());
    return false;
  }
  const bool terminal = isTerminal(stdout);
  updatetools::ProgressLine line("发布应用程序...", terminal);
  line.start(bytes->size());
  rpc::GrpcUpdateClient client(settings.server);
  const bool ok = updatetools::PublishProgram(client, std::move(*first), *bytes,
                                              [&line](std::uint64_t offset, std::uint64_t total) {
                                                // With a total of 0 there is no share to show, so
                                                // the line is left alone.
                                                if (total == 0) return;
                                                std::fputs(line.update(offset).c_str(), stdout);
                                                std::fflush(stdout);
                                              });
  // Only a terminal gets the escape sequence; a redirected output would keep it as stray bytes.
  if (terminal) std::fputs(kEraseLine, stdout);
  std::printf("\r发布应用程序...(100%%)\n");
  return ok;
}

}  // namespace vez::common
