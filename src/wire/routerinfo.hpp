// One router server, as listed under "route_server" in the configuration and
// kept in the router table keyed by UDPUrl.
#pragma once

#include <chrono>
#include <string>

#include "base/bytes.hpp"
#include "base/clock.hpp"

namespace vez::wire {

// A router that answered at most this long ago is live (protocol value).
inline constexpr std::chrono::seconds kRouterLiveFor{300};

struct Routerinfo {
  base::WallTime UpdateTime{};  // last answer to a pulse; start time at first
  std::string Publickeystring;  // YAML "Publickey"
  std::string UDPUrl;           // YAML "UDPUrl", "ip:port"
  int TestPort = 0;             // YAML "TestPort": port for NAT-test pulses
  base::Bytes Publickey;        // bytes of Publickeystring, filled at start-up

  // Not answered within kRouterLiveFor of now (exactly at the limit is live).
  bool IsDead(base::WallTime now) const { return now - UpdateTime > kRouterLiveFor; }
};

}  // namespace vez::wire
