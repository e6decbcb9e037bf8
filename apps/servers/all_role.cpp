// vezserver all: the configuration server and the router on one host, with
// a ready configuration document that lists this router.
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "base/logger.hpp"
#include "build_settings.hpp"
#include "companion_store.hpp"
#include "config_documents.hpp"
#include "config_logic.hpp"
#include "default_document.hpp"
#include "platform/posix/interfaces.hpp"
#include "platform/posix/posix_files.hpp"
#include "roles.hpp"
#include "router_options.hpp"
#include "rpc/server_host.hpp"
#include "stun_role.hpp"
#include "term_signals.hpp"
#include "update_server.hpp"

namespace vez::servers {

namespace {

// Opened in the router's data directory, not beside the documents.
constexpr const char* kCompanionDatabase = "publicip.db";

constexpr OptionSpec kConfigListenOption{"config-listen", "HOST:PORT", "0.0.0.0:6801",
                                         "address of the configuration server (gRPC)"};
constexpr OptionSpec kConfigDirOption{"config-dir", "DIR", "configs",
                                      "directory of the YAML documents; created when missing"};
// The value becomes a file name below --config-dir: a/b with the default directory means
// configs/a/b.yaml.
constexpr OptionSpec kDocumentOption{"document", "PATH", build::kDefaultConfigPath,
                                     "request path of the document written for nodes (DIR/PATH.yaml)"};
// The null default keeps the option out of the parsed values, so publicHost can tell a given host
// from an omitted one.
constexpr OptionSpec kPublicHostOption{"public-host", "HOST", nullptr,
                                       "address nodes reach this router at, for the document (default: the "
                                       "--listen host; required when that is 0.0.0.0 or ::)"};
constexpr OptionSpec kConfigPortFileOption{"config-port-file", "FILE", nullptr,
                                           "write the configuration server's port, in decimal, to FILE"};

constexpr OptionSpec kUpdateDataOption{"update-data-dir", "DIR", nullptr,
                                       "also run the update server, keeping published programs in DIR"};
constexpr OptionSpec kUpdatePubkeyOption{"update-pubkey", "FILE", nullptr,
                                         "the publisher's public key (required with --update-data-dir)"};
constexpr OptionSpec kUpdateListenOption{"update-listen", "HOST:PORT", "0.0.0.0:8031",
                                         "gRPC address of the update server"};
constexpr OptionSpec kUpdateHttpOption{"update-http-listen", "HOST:PORT", "0.0.0.0:8032",
                                       "HTTP address of the program downloads (named with --public-host)"};
constexpr OptionSpec kUpdateMaxOption{"update-max-size", "BYTES", "536870912", "largest program accepted"};
// Has no default because startStun treats an address that was given more strictly than one it
// finds itself.
constexpr OptionSpec kStunAltOption{
    "stun-alt", "IP", nullptr,
    "second address of this host for the STUN server that runs on the --public-host (or --listen) "
    "address and is listed in the document (default: another address of the host of the same family, "
    "when it has one; \"none\": no STUN server)"};
constexpr OptionSpec kStunPortOption{"stun-port", "PORT", "3478", "first STUN port"};
constexpr OptionSpec kStunAltPortOption{"stun-alt-port", "PORT", nullptr,
                                        "second STUN port (default: --stun-port + 1)"};

// Both the parser and the help text use this table, so an option left out here is refused as
// unknown.
constexpr auto kAllOptions = joinOptions(
    kRouterSharedOptions,
    std::array{kConfigListenOption, kConfigDirOption, kDocumentOption, kPublicHostOption,
               kConfigPortFileOption, kStunAltOption, kStunPortOption, kStunAltPortOption, kUpdateDataOption,
               kUpdatePubkeyOption, kUpdateListenOption, kUpdateHttpOption, kUpdateMaxOption});

// Gives exit status 1, for failures while starting; runAllRole returns 2 for a wrong command line.
int fail(const std::string& message) {
  base::logItems("vezserver all:", message);
  return 1;
}

// Chooses the host that goes into the document. A wildcard address says where to bind and is
// nothing a node can connect to, so with one of those --public-host is required; another --listen
// host is used as it stands.
base::Result<std::string> publicHost(const ParsedOptions& parsed, const RouterOptions& router) {
  if (parsed.has("public-host")) return parsed.get("public-host");
  if (router.host == "0.0.0.0" || router.host == "::") {
    return base::makeError("pass --public-host with the address nodes reach this router at (--listen is " +
                           router.host + ")");
  }
  return router.host;
}

// Writes the document unless one exists: an operator's edits are never lost.
base::Status offerDocument(base::FileStore& files, const std::string& path, const RouterEntry& entry,
                           const std::string& stunServer) {
  // The existing file is not compared with entry, so a new host, port or key does not reach it.
  if (files.exists(path)) {
    base::logItems("Configuration document", path, "exists and is kept; delete it to have it written again");
    return base::okStatus();
  }
  if (auto st = files.write(path, base::asBytes(defaultDocument(entry, stunServer)), 0644); !st) return st;
  base::logItems("Configuration document", path, "written for router", entry.udpUrl);
  return base::okStatus();
}

constexpr const char* kNoStun = "none";

// A null server is a valid outcome, not an error: serve then passes the empty address on to the
// document and has nothing to stop at the end.
struct StunChoice {
  std::unique_ptr<StunServer> server;
  std::string address;  // host:port for the document, "" without a server
};

// The STUN server of the nodes' NAT test (`veznet nattype`), on host and a
// second address: the one given, else one of the host's own. Without a
// given address a missing second address or a taken port only costs the
// server, and the log says why and how to have one.
base::Result<StunChoice> startStun(const ParsedOptions& parsed, const std::string& host) {
  StunChoice choice;
  // "none" is handled before the interfaces are listed or a port is opened.
  if (parsed.has("stun-alt") && parsed.get("stun-alt") == kNoStun) return choice;
  const bool given = parsed.has("stun-alt");
  // Works on a copy so that an address found here can be entered as if it had been given, and both
  // cases go through the same option reading.
  ParsedOptions withAlt = parsed;
  if (!given) {
    auto addresses = platform::interfaceAddresses();
    // A failed interface listing and a list without a fitting address end in the same branch
    // below.
    auto alt = addresses ? secondStunAddress(host, *addresses) : base::Result<std::string>(addresses.error());
    if (!alt) {
      base::logItems(
          "No STUN server:", alt.message() + "; the nodes' full NAT test needs one on two addresses:",
          "pass --stun-alt IP with a second address of this host, or list another STUN server as",
          "stun_server in the configuration document");
      return choice;
    }
    withAlt.values["stun-alt"] = *alt;
  }
  auto options = stunOptionsFrom(withAlt, host, "stun-");
  // Options that cannot be read end the start even when the address was found here; only a server
  // that fails to start is forgiven.
  if (!options) return options.error();
  auto started = StunServer::start(*options);
  if (!started) {
    // An address the operator asked for has to work, so its failure ends the program; one found
    // here is an extra that may be missing.
    if (given) return base::makeError(started.message() + "; check --stun-alt and --stun-port");
    base::logItems("No STUN server:", started.message() + "; pass --stun-port, or --stun-alt none");
    return choice;
  }
  choice.server = std::move(*started);
  // The port is asked of the running server, so the document names the one in use.
  choice.address = fmt::format("{}:{}", host, choice.server->port());
  base::logItems("STUN server on", host, "and", options->alt, "ports", choice.server->port(), "and",
                 choice.server->altPort());
  return choice;
}

// Starts the servers in the order in which they need each other, then waits for a signal and stops
// them. The router comes first because the document needs its key and ports, and the document is
// offered before the configuration directory is opened, so a first run already has it on disk. A
// failing step returns 1, and what was started before it is released by its owner on the way out.
int serve(const ParsedOptions& parsed, const RouterOptions& routerOptions, const std::string& host) {
  platform::PosixFiles files;
  const std::string& configDir = parsed.get("config-dir");
  if (auto st = files.makeDirs(configDir, 0755); !st)
    return fail("cannot create " + configDir + ": " + st.message());
  // Threads inherit the signal mask of their creator: one started earlier would keep these signals
  // unblocked and could receive them in place of waitTermSignal.
  blockTermSignals();  // before any thread starts
  auto router = RouterServer::start(routerOptions);
  if (!router) return fail(router.message());
  if (auto st = announceRouter(parsed, **router); !st) return fail(st.message());
  auto metrics = serveRouterMetrics(parsed, **router);
  if (!metrics) return fail(metrics.message());
  // Built from the started router rather than from the options, since the key and the ports are
  // asked of it.
  const RouterEntry entry{(*router)->publicKey(), fmt::format("{}:{}", host, (*router)->port()),
                          (*router)->testPort()};
  auto stunChoice = startStun(parsed, host);
  if (!stunChoice) return fail(stunChoice.message());
  std::unique_ptr<StunServer> stun = std::move(stunChoice->server);
  const std::string& stunServer = stunChoice->address;
  if (auto st = offerDocument(files, configDir + "/" + parsed.get("document") + ".yaml", entry, stunServer);
      !st) {
    return fail(st.message());
  }
  auto documents = ConfigDocuments::open(configDir);
  if (!documents) return fail(documents.message());
  auto store = CompanionStore::open(routerOptions.dataDir + "/" + kCompanionDatabase);
  if (!store) return fail(store.message());
  ConfigLogic logic(*documents, **store, [] { return base::unixSeconds(std::chrono::system_clock::now()); });
  // Declared after logic, documents and store, so it is destroyed before them on each return path.
  rpc::ServerHost configHost;
  configHost.addConfigService(logic);
  auto port = configHost.start(parsed.get("config-listen"));
  if (!port) return fail(port.message() + "; pass another address with --config-listen");
  // Written only after the start has succeeded, so a script that waits for the file finds a port
  // that already listens.
  if (parsed.has("config-port-file")) {
    const std::string text = std::to_string(*port) + "\n";
    if (auto st = files.write(parsed.get("config-port-file"), base::asBytes(text), 0644); !st)
      return fail(st.message());
  }
  base::logItems("Config server listening on port", *port, "documents in", documents->root());
  std::unique_ptr<UpdateServer> updates;
  // Without --update-data-dir the pointer stays null and the other update options have no effect
  // here.
  if (parsed.has("update-data-dir")) {
    auto options = updateServerOptionsFrom(parsed, "update-", host);
    if (!options) return fail(options.message());
    auto started = UpdateServer::start(*options);
    if (!started) return fail(started.message());
    updates = std::move(*started);
    base::logItems("Update server listening on port", updates->port(), "downloads on port",
                   updates->httpPort());
  }
  const int signal = waitTermSignal();
  base::logItems("Servers stopping on signal", signal);
  // The router started first and stops last, so the servers that tell nodes about it are gone
  // before it is.
  if (updates) updates->stop();
  configHost.shutdown();
  // A successful result can still hold a null pointer, when no metrics server was started.
  if (*metrics) (*metrics)->stop();
  if (stun) stun->stop();
  (*router)->stop();
  base::logItems("Servers stopped");
  return 0;
}

}  // namespace

int runAllRole(const std::vector<std::string>& args) {
  // Command-line mistakes are reported on stderr with status 2, before a server starts or a file
  // is written.
  auto parsed = parseOptions(args, kAllOptions);
  if (!parsed) {
    std::fprintf(stderr, "vezserver all: %s\nrun \"vezserver all --help\" for the options\n",
                 parsed.message().c_str());
    return 2;
  }
  // Looked at before the values are interpreted, so --help also works beside a malformed --listen;
  // an unknown option is still refused above.
  if (parsed->help) {
    std::fputs(optionsHelp("vezserver all [options]", kAllOptions).c_str(), stdout);
    return 0;
  }
  auto routerOptions = routerOptionsFrom(*parsed);
  if (!routerOptions) {
    std::fprintf(stderr, "vezserver all: %s\n", routerOptions.message().c_str());
    return 2;
  }
  auto host = publicHost(*parsed, *routerOptions);
  if (!host) {
    std::fprintf(stderr, "vezserver all: %s\n", host.message().c_str());
    return 2;
  }
  return serve(*parsed, *routerOptions, *host);
}

}  // namespace vez::servers
