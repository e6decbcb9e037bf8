#include "apps/veznet/update_words.hpp"

#include <cstdio>

#include "base/logger.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/program_location.hpp"
#include "rpc/update_client.hpp"
#include "updatetools/publisher.hpp"

namespace vez::veznet {

base::Result<std::string> ownProgramPath(const Invocation& inv) {
  return platform::findExecutable(inv.args[0]);
}

base::Result<updatetools::ProgramInfo> checkOwnProgram(const UpdateSettings& settings) {
  if (settings.server.empty()) return base::makeError("no update server is set (VEZ_UPDATE_SERVER)");
  rpc::GrpcUpdateClient client(settings.server);
  return client.CheckProgram(ownProgramName());
}

namespace {

base::Result<updatetools::ProgramInfo> firstMessage(base::ByteView program, const UpdateSettings& settings) {
  if (settings.server.empty())
    return base::makeError("no update server is set: set VEZ_UPDATE_SERVER=host:port");
  if (settings.publishKeyFile.empty()) {
    return base::makeError("no signing key is set: set VEZ_PUBLISH_KEY to the publisher's private key file");
  }
  platform::PosixFiles files;
  auto key = files.read(settings.publishKeyFile);
  if (!key) return base::makeError("cannot read the signing key: " + key.message());
  return updatetools::makePublication(program, ownProgramName(), ownVersion(), settings.server, *key);
}

}  // namespace

bool PublishSelf(const Invocation& inv, const UpdateSettings& settings) {
  auto path = ownProgramPath(inv);
  platform::PosixFiles files;
  auto program = path ? files.read(*path) : base::Result<base::Bytes>(path.error());
  if (!program) {
    std::printf("%s\n", program.message().c_str());
    return false;
  }
  auto first = firstMessage(*program, settings);
  if (!first) {
    base::logItems(first.message());
    return false;
  }
  rpc::GrpcUpdateClient client(settings.server);
  const bool ok = updatetools::PublishProgram(
      client, std::move(*first), *program, [](std::uint64_t offset, std::uint64_t total) {
        if (total == 0) return;
        std::printf("\r发布应用程序...(%.0f%%)",
                    static_cast<double>(offset) / static_cast<double>(total) * 100);
        std::fflush(stdout);
      });
  std::printf("\r发布应用程序...(100%%)\n");
  return ok;
}

}  // namespace vez::veznet
