// vezserver config: the configuration server.
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "cli_options.hpp"
#include "companion_store.hpp"
#include "config_documents.hpp"
#include "config_logic.hpp"
#include "platform/posix/posix_files.hpp"
#include "roles.hpp"
#include "rpc/server_host.hpp"
#include "term_signals.hpp"

namespace vez::servers {

namespace {

constexpr const char* kDatabaseName = "publicip.db";

// The first three options have defaults and can be read without a check. port-file has none, so
// has() tells whether it was given.
constexpr std::array<OptionSpec, 4> kConfigOptions{{
    {"listen", "HOST:PORT", "0.0.0.0:6801", "address to serve on; port 0 picks a free port"},
    {"config-dir", "DIR", "configs", "directory of the YAML documents; a node with path P gets DIR/P.yaml"},
    {"data-dir", "DIR", "data",
     "directory of the server's own data (the public-IP database "
     "publicip.db)"},
    {"port-file", "FILE", nullptr, "write the port actually bound, in decimal, to FILE once serving"},
}};

int fail(const std::string& message) {
  base::logItems("vezserver config:", message);
  return 1;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "0.0.0.0:6801" with the bound port in place of the asked one.
std::string boundAddress(const std::string& listen, int port) {
  // The last colon is the one before the port, so IPv6 forms work too: "[::]:0" with port 50123
  // becomes "[::]:50123".
  return listen.substr(0, listen.rfind(':')) + ":" + std::to_string(port);
}

}  // namespace

// Returns 2 for bad options, 1 when startup fails, and 0 after help or a stop by signal.
// Documents, store and logic are set up before the host starts, so no request can arrive before
// there is something to answer it.
int runConfigRole(const std::vector<std::string>& args) {
  auto options = parseOptions(args, kConfigOptions);
  if (!options) {
    std::fprintf(stderr, "vezserver config: %s\nrun \"vezserver config --help\" for the options\n",
                 options.message().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(optionsHelp("vezserver config [options]", kConfigOptions).c_str(), stdout);
    return 0;
  }
  auto documents = ConfigDocuments::open(options->get("config-dir"));
  if (!documents) return fail(documents.message());
  const std::string& dataDir = options->get("data-dir");
  // SQLite creates a missing database file but not a missing directory, so this is checked first
  // and gets a message that names the option.
  if (!isDirectory(dataDir)) {
    return fail(fmt::format("data directory \"{}\" does not exist; create it or pass --data-dir", dataDir));
  }
  auto store = CompanionStore::open(dataDir + "/" + kDatabaseName);
  if (!store) return fail(store.message());
  // logic keeps references to the documents and the store, so both must be declared before it and
  // outlive it.
  ConfigLogic logic(*documents, **store, [] { return base::unixSeconds(std::chrono::system_clock::now()); });

  // A new thread inherits the signal mask of the thread that creates it. Blocking later would
  // leave threads already running able to take a signal meant for waitTermSignal().
  blockTermSignals();  // before gRPC starts its threads
  // Declared after logic, so on an early return the host is destroyed while the handler it was
  // given still exists.
  rpc::ServerHost host;
  host.addConfigService(logic);
  auto port = host.start(options->get("listen"));
  if (!port) return fail(port.message() + "; pass another address with --listen");
  // Written only after start() succeeded, so it holds the real port: asked for port 0 and given
  // 50123, the file reads "50123" and a newline.
  if (options->has("port-file")) {
    platform::PosixFiles files;
    if (auto st = files.write(options->get("port-file"), base::asBytes(std::to_string(*port) + "\n"), 0644);
        !st) {
      return fail(st.message());
    }
  }
  base::logItems("Config server listening on", boundAddress(options->get("listen"), *port), "documents in",
                 documents->root());
  int signal = waitTermSignal();
  base::logItems("Config server stopping on signal", signal);
  host.shutdown();
  base::logItems("Config server stopped");
  return 0;
}

}  // namespace vez::servers
