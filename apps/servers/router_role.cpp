// vezserver router: the rendezvous and relay server of the nodes.
#include <array>
#include <cstdio>

#include "base/logger.hpp"
#include "roles.hpp"
#include "router_options.hpp"
#include "term_signals.hpp"

namespace vez::servers {

namespace {

// Joined at compile time. The tick option is added here because the shared list is also used by
// the all role.
constexpr auto kRouterOptions = joinOptions(kRouterSharedOptions, std::array{kIntroductionTickOption});

}  // namespace

int runRouterRole(const std::vector<std::string>& args) {
  auto parsed = parseOptions(args, kRouterOptions);
  if (!parsed) {
    std::fprintf(stderr, "vezserver router: %s\nrun \"vezserver router --help\" for the options\n",
                 parsed.message().c_str());
    return 2;
  }
  if (parsed->help) {
    std::fputs(optionsHelp("vezserver router [options]", kRouterOptions).c_str(), stdout);
    return 0;
  }
  auto options = routerOptionsFrom(*parsed);
  if (!options) {
    std::fprintf(stderr, "vezserver router: %s\n", options.message().c_str());
    return 2;
  }
  // A new thread inherits its creator's signal mask, so blocking here covers the threads started
  // below and leaves the signals to waitTermSignal.
  blockTermSignals();  // before any thread starts
  auto server = RouterServer::start(*options);
  if (!server) {
    base::logItems("vezserver router:", server.message());
    return 1;
  }
  // Must follow the start, because ports given as 0 have their real numbers only then.
  if (auto st = announceRouter(*parsed, **server); !st) {
    base::logItems("vezserver router:", st.message());
    return 1;
  }
  auto metrics = serveRouterMetrics(*parsed, **server);
  if (!metrics) {
    base::logItems("vezserver router:", metrics.message());
    return 1;
  }
  const int signal = waitTermSignal();
  base::logItems("Router stopping on signal", signal);
  // The result holds null when no metrics port was asked for. Metrics stop before the server
  // because their handler calls into it.
  if (*metrics) (*metrics)->stop();
  (*server)->stop();
  base::logItems("Router stopped");
  return 0;
}

}  // namespace vez::servers
