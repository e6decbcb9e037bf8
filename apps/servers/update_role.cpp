// vezserver update: the update server (see update_server.hpp).
#include <array>
#include <cstdio>

#include "base/logger.hpp"
#include "platform/posix/posix_files.hpp"
#include "roles.hpp"
#include "term_signals.hpp"
#include "update_server.hpp"

namespace vez::servers {

namespace {

// A nullptr default leaves the option unset unless it is given. The code that reads such options
// asks has() first, and reports a missing pubkey itself.
constexpr std::array<OptionSpec, 8> kUpdateOptions{{
    {"listen", "HOST:PORT", "0.0.0.0:8031", "gRPC address of the update service; port 0 picks a free port"},
    {"http-listen", "HOST:PORT", "0.0.0.0:8032",
     "HTTP address of the program downloads; port 0 picks a free port"},
    {"public-http", "HOST:PORT", nullptr,
     "HTTP address nodes download from, named in DownloadURL (default: the bound --http-listen address; "
     "required when that host is 0.0.0.0 or ::)"},
    {"data-dir", "DIR", "update-data", "where published programs are kept; created when missing"},
    {"pubkey", "FILE", nullptr, "the publisher's public key (publisher.pub of vezserver keygen); required"},
    {"max-size", "BYTES", "536870912", "largest program accepted"},
    {"port-file", "FILE", nullptr, "write the gRPC port actually bound, in decimal, to FILE once serving"},
    {"http-port-file", "FILE", nullptr,
     "write the HTTP port actually bound, in decimal, to FILE once serving"},
}};

// Status 1 marks a failure while starting or running; bad options return 2 instead.
int fail(const std::string& message) {
  base::logItems("vezserver update:", message);
  return 1;
}

// Does nothing, successfully, when the option was not given. Port 8031 is written as the text 8031
// and a newline.
base::Status writePortFile(const ParsedOptions& parsed, const std::string& option, int port) {
  if (!parsed.has(option)) return base::okStatus();
  platform::PosixFiles files;
  return files.write(parsed.get(option), base::asBytes(std::to_string(port) + "\n"), 0644);
}

}  // namespace

// Runs from option parsing to shutdown on the calling thread, which spends the serving time
// waiting for a signal. Returns 0 after help or a stop by signal.
int runUpdateRole(const std::vector<std::string>& args) {
  auto parsed = parseOptions(args, kUpdateOptions);
  if (!parsed) {
    std::fprintf(stderr, "vezserver update: %s\nrun \"vezserver update --help\" for the options\n",
                 parsed.message().c_str());
    return 2;
  }
  // Help is answered before the options are checked, because that check fails without a pubkey.
  if (parsed->help) {
    std::fputs(optionsHelp("vezserver update --pubkey FILE [options]", kUpdateOptions).c_str(), stdout);
    return 0;
  }
  auto options = updateServerOptionsFrom(*parsed, "");
  if (!options) {
    std::fprintf(stderr, "vezserver update: %s\n", options.message().c_str());
    return 2;
  }
  blockTermSignals();  // before any thread starts
  auto server = UpdateServer::start(*options);
  if (!server) return fail(server.message());
  // Written only after start has succeeded, so a script that waits for a file finds a port that is
  // already bound. If a write fails, the role ends with status 1.
  for (const auto& [option, port] :
       {std::pair{"port-file", (*server)->port()}, {"http-port-file", (*server)->httpPort()}}) {
    if (auto st = writePortFile(*parsed, option, port); !st) return fail(st.message());
  }
  base::logItems("Update server listening on port", (*server)->port(), "downloads on port",
                 (*server)->httpPort(), "programs in", options->dataDir);
  // Blocks here until SIGTERM or SIGINT arrives.
  const int signal = waitTermSignal();
  base::logItems("Update server stopping on signal", signal);
  (*server)->stop();
  return 0;
}

}  // namespace vez::servers
