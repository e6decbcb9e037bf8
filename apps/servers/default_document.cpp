/*
 * Fills a fixed YAML template with one router's values, indenting its public key line by line to
 * form a literal block.
 */
#include "default_document.hpp"

#include <fmt/format.h>

#include "config/config.hpp"

namespace vez::servers {

namespace {

// Puts indent before each line and ends each with a newline, whether or not the text did: "A\nB"
// and "A\nB\n" give the same two lines. Empty text gives an empty result.
std::string indented(const std::string& text, const std::string& indent) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    out += indent + text.substr(start, stop - start) + "\n";
    // Steps over the newline; for a last line without one this passes the end and stops the loop.
    start = stop + 1;
  }
  return out;
}

}  // namespace

// The key lines get six spaces because a YAML literal block must be indented deeper than its key,
// and Publickey stands at four. With an empty stunServer the stun_server key is left out
// altogether rather than written without entries.
std::string defaultDocument(const RouterEntry& router, const std::string& stunServer) {
  const std::string stun = stunServer.empty() ? "" : fmt::format("stun_server:\n  - \"{}\"\n", stunServer);
  // "|" keeps exactly one final newline; PEM files end with one.
  return stun + fmt::format(
                    "# Written by vezserver all. Edit freely: it is not rewritten while it exists.\n"
                    "debug: false\n"
                    "mtu: {}\n"
                    "enable_asymmetric: true\n"
                    "asymmetric_level: 0\n"
                    "threads_number: 1\n"
                    "symmetricnat: false\n"
                    "hide_me: false\n"
                    "tcp_in_ports: \"\"\n"
                    "udp_in_ports: \"\"\n"
                    "tcp_out_ports: \"\"\n"
                    "udp_out_ports: \"\"\n"
                    "route_server:\n"
                    "  - UDPUrl: \"{}\"\n"
                    "    TestPort: {}\n"
                    "    Publickey: |\n"
                    "{}",
                    config::kDefaultMtu, router.udpUrl, router.testPort,
                    indented(router.publicKey, "      "));
}

}  // namespace vez::servers
