/*
 * Turns the router's parsed command-line options into RouterOptions and, once the server runs,
 * publishes what it bound. routerOptionsFrom comes first and stops at the first bad option with an
 * error for the caller to print. announceRouter and serveRouterMetrics need a started
 * RouterServer, since a port given as 0 becomes a real number only when it is bound. Both write
 * port files through writePort, and a file that cannot be written is returned as an error.
 */
#include "router_options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <set>

#include "base/logger.hpp"
#include "metrics/prometheus_text.hpp"
#include "platform/posix/posix_files.hpp"
#include "router/address_book.hpp"

namespace vez::servers {

namespace {

// Splits at commas and accepts a piece only if from_chars consumes it whole, so spaces, signs and
// values past 64 bits are refused. Repeated identifiers collapse in the set.
base::Result<std::set<std::uint64_t>> parseGroups(const std::string& text) {
  std::set<std::uint64_t> groups;
  std::size_t start = 0;
  // The test is <= so that an empty last piece is still seen. For "7," the comma is at 1 and start
  // becomes 2, equal to the size, so the empty item is refused. For "7" start also becomes 2, but
  // the size is 1 and the loop ends.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    std::uint64_t group = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), group);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size()) {
      return base::makeError(
          fmt::format("--allow-groups: \"{}\" is not a group identifier (unsigned decimal)", item));
    }
    groups.insert(group);
    start = comma + 1;
  }
  return groups;
}

// The option's value as a whole number from low to high; unit names what it counts.
base::Result<int> wholeNumber(const ParsedOptions& options, const char* name, const char* unit, int low,
                              int high) {
  const std::string& text = options.get(name);
  int value = 0;
  // from_chars skips no blanks and takes no plus sign, and the check of end refuses trailing text
  // such as "5s". Overflow is reported through ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return base::makeError(
        fmt::format("--{} must be a whole number{} from {} to {}, got \"{}\"", name, unit, low, high, text));
  }
  return value;
}

// The bounds per public IP of router.cpp's settings.
base::Status perAddressBounds(const ParsedOptions& options, router::RouterSettings& settings) {
  constexpr int kMostIntroductionsPerSecond = 10'000;
  // The group's own limit is the ceiling, as a larger bound per address could never take effect.
  auto members =
      wholeNumber(options, "members-per-address", "", 1, static_cast<int>(settings.maxMembersPerGroup));
  if (!members) return members.error();
  settings.maxMembersPerAddress = static_cast<std::size_t>(*members);
  auto introductions = wholeNumber(options, "introductions-per-address", "", 1, kMostIntroductionsPerSecond);
  if (!introductions) return introductions.error();
  settings.introductionsPerAddressPerSecond = static_cast<std::uint32_t>(*introductions);
  // The burst follows the rate: 20 introductions a second allow a burst of 40.
  settings.introductionBurstPerAddress = 2 * static_cast<std::uint32_t>(*introductions);
  return base::okStatus();
}

base::Status writePort(const std::string& path, int port) {
  platform::PosixFiles files;
  return files.write(path, base::asBytes(std::to_string(port) + "\n"), 0644);
}

}  // namespace

base::Result<RouterOptions> routerOptionsFrom(const ParsedOptions& options) {
  RouterOptions out;
  const std::string& listen = options.get("listen");
  // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:6802"
  // splits into "[::1]" and "6802", and the brackets are then dropped before the address is
  // parsed.
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos)
    return base::makeError("--listen must be HOST:PORT, got \"" + listen + "\"");
  out.host = listen.substr(0, colon);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  if (!net::IPAddress::parse(out.host))
    return base::makeError("--listen: \"" + out.host + "\" is not an IP address");
  auto port = parsePort("listen", listen.substr(colon + 1));
  if (!port) return port.error();
  out.port = *port;
  if (options.has("test-port")) {
    auto testPort = parsePort("test-port", options.get("test-port"));
    if (!testPort) return testPort.error();
    out.testPort = *testPort;
  } else {
    // A listen port of 6802 gives 6803. Port 0 has no known neighbour yet and 65535 has none at
    // all, so both become 0, a free pick.
    out.testPort = out.port == 0 || out.port == 65535 ? 0 : out.port + 1;
  }
  auto pool = router::parsePool(options.get("pool"));
  if (!pool) return base::makeError("--pool: " + pool.message());
  out.pool = *pool;
  if (options.has("allow-groups")) {
    auto groups = parseGroups(options.get("allow-groups"));
    if (!groups) return groups.error();
    out.settings.allowedGroups = std::move(*groups);
  }
  if (options.has("introduction-tick")) {
    // out.settings still holds its default interval here, which is the upper limit: a tick cannot
    // be longer than the round it divides.
    auto seconds = wholeNumber(options, "introduction-tick", " of seconds", 1,
                               static_cast<int>(out.settings.introductionInterval.count()));
    if (!seconds) return seconds.error();
    out.settings.introductionTick = std::chrono::seconds(*seconds);
  }
  if (auto st = perAddressBounds(options, out.settings); !st) return st.error();
  const std::string& debug = options.get("debug");
  if (debug != "true" && debug != "false") return base::makeError("--debug must be true or false");
  // Takes effect at once on the shared logger instance; the choice is not carried in
  // RouterOptions.
  base::Logger::instance().setDebug(debug == "true");
  out.dataDir = options.get("data-dir");
  return out;
}

base::Result<std::unique_ptr<platform::LoopbackHttp>> serveRouterMetrics(const ParsedOptions& options,
                                                                         RouterServer& server) {
  // A null pointer is the successful answer when no port was asked for, so callers must test the
  // pointer as well as the result.
  if (!options.has("metrics-port")) return std::unique_ptr<platform::LoopbackHttp>();
  auto wanted = parsePort("--metrics-port", options.get("metrics-port"));
  if (!wanted) return wanted.error();
  auto http = std::make_unique<platform::LoopbackHttp>(std::vector<platform::HttpPath>{
      {"/metrics", std::string(metrics::kContentType), [&server] { return server.metricsText(); }}});
  auto port = http->listen(*wanted);
  if (!port) return base::makeError(port.message() + "; pass another port with --metrics-port");
  if (options.has("metrics-port-file")) {
    if (auto st = writePort(options.get("metrics-port-file"), *port); !st) return st.error();
  }
  http->serveInBackground([](const std::string& error) { base::logItems("router metrics:", error); });
  base::logItems("Router metrics on http://127.0.0.1:" + std::to_string(*port) + "/metrics");
  return http;
}

base::Status announceRouter(const ParsedOptions& options, const RouterServer& server) {
  if (options.has("port-file")) {
    if (auto st = writePort(options.get("port-file"), server.port()); !st) return st;
  }
  if (options.has("test-port-file")) {
    if (auto st = writePort(options.get("test-port-file"), server.testPort()); !st) return st;
  }
  base::logItems("Router listening on UDP and gRPC port", server.port(), "NAT-test port", server.testPort());
  std::fputs("Router public key (the Publickey of this router under route_server):\n", stdout);
  std::fputs(server.publicKey().c_str(), stdout);
  // Standard output is fully buffered when it goes to a file or a pipe; without the flush a reader
  // might not see the key while the router keeps running.
  std::fflush(stdout);
  return base::okStatus();
}

}  // namespace vez::servers
