/*
 * Turns a failed start into one line of advice for the operator. startupHint chooses by the kind
 * of failure. For the two kinds that involve asking a server it calls a helper that searches the
 * logged error text for a gRPC status name; for the other two it returns fixed text and uses
 * neither detail nor where. The search is by substring, so a status name counts wherever it
 * stands, and the first test that matches decides.
 */
#include "config/startup_hints.hpp"

namespace vez::config {

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string configServerHint(std::string_view detail, std::string_view where) {
  if (has(detail, "NOT_FOUND")) {
    return "hint: the configuration server has no document for this node: add it to the server's "
           "--config-dir "
           "under the path that \"veznet showini\" prints";
  }
  if (has(detail, "INVALID_ARGUMENT")) {
    return "hint: the configuration server refuses the path of ini.dat: make a new ini.dat with \"vezserver "
           "mkini "
           "--path\" and a path inside its --config-dir";
  }
  // The fallback for any other text, an empty detail included. where is pasted in as given.
  return "hint: the configuration server " + std::string(where) +
         " does not answer: start it, or fix its address in ini.dat (\"veznet showini\" shows it); on a "
         "network "
         "that comes up late add -waitnetready";
}

std::string allocationHint(std::string_view detail, std::string_view where) {
  if (has(detail, "PERMISSION_DENIED")) {
    return "hint: the router " + std::string(where) +
           " does not serve this group: add its group identifier to the router's --allow-groups, or list a "
           "router "
           "that serves it first under route_server";
  }
  // Either the gRPC status name or the words "is full" in the message is enough to land here.
  if (has(detail, "RESOURCE_EXHAUSTED") || has(detail, "is full")) {
    return "hint: the router's address pool for this group is full: give the router a larger --pool, or stop "
           "nodes that no longer need their address";
  }
  if (has(detail, "INVALID_ARGUMENT")) {
    return "hint: the router refuses the requested address: pass a -vip inside its pool, or none";
  }
  return "hint: the first router server " + std::string(where) +
         " does not answer address requests (gRPC over TCP on its UDPUrl port): start it, or fix its UDPUrl "
         "in the "
         "configuration document";
}

}  // namespace

std::string startupHint(StartupFailure failure, std::string_view detail, std::string_view where) {
  switch (failure) {
    case StartupFailure::kConfigServer:
      return configServerHint(detail, where);
    case StartupFailure::kAddressAllocation:
      return allocationHint(detail, where);
    case StartupFailure::kDevice:
      return "hint: the virtual device cannot be made: run the daemon as root (or with CAP_NET_ADMIN), check "
             "that "
             "/dev/net/tun exists (modprobe tun) and that the \"ip\" command is installed";
    case StartupFailure::kPulseRefused:
      return "hint: a router refuses this group: add its group identifier to that router's --allow-groups, "
             "or "
             "remove the router from route_server in the configuration document";
  }
  // Reached only by a value that is none of the four enumerators, and gives an empty string. With
  // no default label above, compilers that check switches over enums can flag an enumerator added
  // later.
  return {};
}

}  // namespace vez::config
