/*
 * Splits the argument list into the daemon's options and the group names derived from "-gn", and
 * writes the exit reason file.
 */
#include "apps/veznet/invocation.hpp"

#include "platform/posix/program_location.hpp"

namespace vez::veznet {

Invocation::Invocation(std::vector<std::string> arguments, std::string programDir)
    : args(std::move(arguments)), env(platform::environmentValue), paths(files, std::move(programDir)) {
  // With the program name alone the offset is clamped to 1, so the range is empty rather than
  // starting past the end.
  daemonArgs.assign(args.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(args.size())),
                    args.end());
  if (daemonArgs.empty()) daemonArgs.push_back("");
  rawGroup = config::GetOsParameter(args, "-gn");
  LockFileName = config::groupFileName(rawGroup, ".lock");
  commandLineGroup = config::commandLineGroup(rawGroup, env);
}

void Invocation::writeExitReason(const std::string& reason) {
  (void)files.write(paths.UnderCurrentPath(config::kExitReasonFile), base::asBytes(reason),
                    config::kSharedFileMode);
}

}  // namespace vez::veznet
