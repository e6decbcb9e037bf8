/*
 * Supplies the table of commands, each a word, a help summary and the function to run, as a
 * read-only view.
 */
#include "roles.hpp"

#include <array>

namespace vez::servers {

std::span<const Role> roles() {
  // Static storage lets the returned span outlive the call; a plain local array would leave it
  // dangling. The array deduces its length, so a new line needs no count.
  static constexpr std::array kRoles{
      Role{"config", "run the configuration server (YAML documents, public-IP companions)", runConfigRole},
      Role{"router", "run the router server (pulses, introductions, relay, address allocation)",
           runRouterRole},
      Role{"all", "run the configuration and router servers on one host, with a ready default document",
           runAllRole},
      Role{"stun", "run a STUN server on two addresses (the nodes' NAT-type test)", runStunRole},
      Role{"update", "run the update server (signed program publications, ranged downloads)", runUpdateRole},
      Role{"keygen", "write the publisher's key pair for signed releases", runKeygen},
      Role{"mkini", "write a node's parameter file ini.dat (and its QR picture)", runMkini},
  };
  return kRoles;
}

}  // namespace vez::servers
