/*
 * Takes a snapshot of the router core and renders it as Prometheus text. The two steps are
 * separate because routerMetrics reads the live core, while metricsText works only from the copy
 * handed to it and so can run off the core's loop.
 */
#include "router/router_metrics.hpp"

#include "metrics/prometheus_text.hpp"

namespace vez::router {

// The braces fill RouterMetrics by position. The last two fields have the same type, so swapping
// them would still compile and report groups as members.
RouterMetrics routerMetrics(const RouterCore& core) {
  return {core.counters(), core.members().size(), core.members().groups().size()};
}

std::string metricsText(const RouterMetrics& m) {
  const RouterCounters& c = m.counters;
  metrics::PrometheusText out;
  // These two are gauges because they can fall as members expire; the rest are counters.
  out.single("vez_router_members", "gauge", "Nodes that pulsed within the member expiry", m.members);
  out.single("vez_router_groups", "gauge", "Groups with at least one member", m.groups);
  // Counter names end in _total by Prometheus convention. Queries refer to these names, so
  // renaming one breaks them.
  out.single("vez_router_pulses_answered_total", "counter", "Pulses answered", c.pulsesAnswered);
  out.single("vez_router_refusals_total", "counter", "Pulses refused: group not served", c.refusals);
  out.single("vez_router_refusals_held_total", "counter",
             "Refused pulses not answered: their IP was answered a refusal within the interval",
             c.refusalsHeld);
  out.single("vez_router_admissions_refused_total", "counter",
             "Pulses answered but not admitted: the member table, the group or the address was full",
             c.admissionsRefused);
  out.single("vez_router_introductions_sent_total", "counter", "AskConnection datagrams sent",
             c.introductionsSent);
  out.single("vez_router_introductions_held_total", "counter",
             "AskConnection datagrams not sent: the destination IP's budget was spent", c.introductionsHeld);
  out.single("vez_router_relayed_packets_total", "counter", "Messages passed on between members",
             c.relayedPackets);
  out.single("vez_router_relayed_bytes_total", "counter", "Bytes passed on between members", c.relayedBytes);
  out.single("vez_router_relay_refused_total", "counter",
             "Messages not passed on: sender not a member, or no member of its group owns the target",
             c.relayRefused);
  out.single("vez_router_key_ops_refused_total", "counter",
             "Pulsed keys not read: the sender IP's or the router's budget of private-key work was spent",
             c.keyOpsRefused);
  return out.text();
}

}  // namespace vez::router
