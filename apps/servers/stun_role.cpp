// vezserver stun: a STUN server on two addresses and two ports, enough for
// the nodes' NAT-type test.
#include "stun_role.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/logger.hpp"
#include "cli_options.hpp"
#include "net/ip_address.hpp"
#include "platform/posix/posix_files.hpp"
#include "roles.hpp"
#include "term_signals.hpp"

namespace vez::servers {

namespace {

// The option table only describes --listen and --alt as required; stunOptionsFrom is what enforces
// it.
constexpr OptionSpec kStunListenOption{"listen", "IP", nullptr, "first address to answer on (required)"};
constexpr OptionSpec kStunAltOption{
    "alt", "IP", nullptr, "second address of this host, same family, for the change-IP answers (required)"};
constexpr OptionSpec kStunPortOption{"port", "PORT", "3478",
                                     "first port on both addresses; 0 picks a free one"};
constexpr OptionSpec kStunAltPortOption{"alt-port", "PORT", nullptr,
                                        "second port on both addresses (default: --port + 1, or a free one)"};
constexpr OptionSpec kStunPortFileOption{"port-file", "FILE", nullptr,
                                         "write the two ports actually bound (\"PORT ALT-PORT\") to FILE"};

constexpr std::array<OptionSpec, 5> kStunOptions{kStunListenOption, kStunAltOption, kStunPortOption,
                                                 kStunAltPortOption, kStunPortFileOption};

}  // namespace

// The prefix lets another command offer the same options under its own names: "x-" would read
// --x-alt, --x-port and --x-alt-port, while "" reads the plain ones. The listen address is a
// separate argument, so the caller may take it from elsewhere.
base::Result<StunServerOptions> stunOptionsFrom(const ParsedOptions& parsed, const std::string& listen,
                                                const std::string& prefix) {
  StunServerOptions options;
  if (listen.empty() || !parsed.has(prefix + "alt")) {
    return base::makeError("pass both --listen and --" + prefix +
                           "alt: the NAT test needs answers from two addresses");
  }
  options.listen = listen;
  options.alt = parsed.get(prefix + "alt");
  auto port = parsePort(prefix + "port", parsed.get(prefix + "port"));
  if (!port) return port.error();
  options.port = *port;
  // Without the option, altPort keeps the default of StunServerOptions.
  if (parsed.has(prefix + "alt-port")) {
    auto alt = parsePort(prefix + "alt-port", parsed.get(prefix + "alt-port"));
    if (!alt) return alt.error();
    options.altPort = *alt;
  }
  return options;
}

// Compared as address values, not texts: one address has several spellings.
base::Result<std::string> secondStunAddress(const std::string& host,
                                            const std::vector<platform::InterfaceAddress>& addresses) {
  // The host must be an address of one of this machine's interfaces before a second one is looked
  // for. Loopback gets its own message, ahead of that check.
  auto first = net::IPAddress::parse(host);
  if (first && first->isLoopback())
    return base::makeError(host + " is a loopback address: no node elsewhere reaches it");
  auto ipOf = [](const platform::InterfaceAddress& a) { return net::IPAddress::parse(a.address); };
  // An unreadable host is refused before the search. Without that test, an interface address that
  // fails to parse would compare equal to it, both being empty optionals.
  if (!first ||
      std::none_of(addresses.begin(), addresses.end(), [&](const auto& a) { return ipOf(a) == first; }))
    return base::makeError(host + " is not an address of this host (behind a NAT or a forwarded port)");
  // The first fit in list order wins. It must be on an interface that is up, of the same family as
  // the host and different from it, and neither loopback nor link-local, which nodes elsewhere
  // could not reach.
  for (const auto& a : addresses) {
    auto ip = ipOf(a);
    if (a.up && ip && ip->isV4() == first->isV4() && *ip != *first && !ip->isLoopback() &&
        !ip->isLinkLocalUnicast()) {
      // Returns the interface's own spelling of the address, not a text rebuilt from the parsed
      // value.
      return a.address;
    }
  }
  return base::makeError("this host has no second address besides " + host);
}

// Exit status 2 covers everything wrong with the options and is reported on standard error; 1
// covers failures from the server's start onward, which go to the log. After that the main thread
// only waits for a signal.
int runStunRole(const std::vector<std::string>& args) {
  auto parsed = parseOptions(args, kStunOptions);
  if (!parsed) {
    std::fprintf(stderr, "vezserver stun: %s\nrun \"vezserver stun --help\" for the options\n",
                 parsed.message().c_str());
    return 2;
  }
  if (parsed->help) {
    std::fputs(optionsHelp("vezserver stun --listen IP --alt IP [options]", kStunOptions).c_str(), stdout);
    return 0;
  }
  auto options = stunOptionsFrom(*parsed, parsed->get("listen"), "");
  if (!options) {
    std::fprintf(stderr, "vezserver stun: %s\n", options.message().c_str());
    return 2;
  }
  blockTermSignals();  // before any thread starts
  auto server = StunServer::start(*options);
  if (!server) {
    base::logItems("vezserver stun:", server.message());
    return 1;
  }
  // Written after the start because only then are ports given as 0 known. Ports 3478 and 3479 make
  // the line "3478 3479".
  if (parsed->has("port-file")) {
    platform::PosixFiles files;
    const std::string text =
        std::to_string((*server)->port()) + " " + std::to_string((*server)->altPort()) + "\n";
    // A caller that asked for the file may be waiting for it, so a failed write ends the role
    // instead of leaving a server whose ports nobody learns.
    if (auto st = files.write(parsed->get("port-file"), base::asBytes(text), 0644); !st) {
      base::logItems("vezserver stun:", st.message());
      return 1;
    }
  }
  const int signal = waitTermSignal();
  base::logItems("STUN server stopping on signal", signal);
  (*server)->stop();
  return 0;
}

}  // namespace vez::servers
