// The router's metrics in the Prometheus text format: members, relayed
// traffic, introductions sent, refusals. Rendered from a copy taken on the
// core's loop.
#pragma once

#include <cstddef>
#include <string>

#include "router/router_core.hpp"

namespace vez::router {

struct RouterMetrics {
  RouterCounters counters;
  std::size_t members = 0;
  std::size_t groups = 0;
};

// Must run on the core's loop.
RouterMetrics routerMetrics(const RouterCore& core);
std::string metricsText(const RouterMetrics& m);

}  // namespace vez::router
