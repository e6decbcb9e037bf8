/*
 * Produces the node's Prometheus metrics in two steps: nodeMetrics gathers the numbers from the
 * state, the channel and the peer rows into one value, and metricsText formats that value without
 * touching the node. Array positions carry meaning throughout: an index is the numeric value of a
 * path or a drop reason, so the label lists must follow the order of those enums.
 */
#include "status/node_metrics.hpp"

#include "metrics/prometheus_text.hpp"

namespace vez::status {

NodeMetrics nodeMetrics(const node::CommunicationChannel& channel, const node::NodeState& state,
                        const std::vector<PeerRow>& rows, ReassemblyDrops reassembly, base::WallTime now) {
  const node::NodeCounters& c = state.counters;
  NodeMetrics m;
  m.sent = c.sent;
  m.received = c.received;
  m.drops = c.drops;
  m.reassembly = reassembly;
  m.pulsesSent = c.pulsesSent;
  m.pulseAnswers = c.pulseAnswers;
  m.introductions = c.introductions;
  m.privateKeyOps = c.privateKeyOps;
  const nat::PortScanner& scanner = channel.portScanner();
  m.scans = scanner.stats();
  // Scans still waiting for a slot count as running: two active and three waiting give 5.
  m.scansRunning = scanner.runningScans() + scanner.waitingScans();
  m.replyScans = channel.replyScanner().started();
  // Each row adds one to the path it uses now, so the entries sum to the number of rows. The
  // path's value must be a valid index of peersByPath.
  for (const auto& row : rows) ++m.peersByPath[static_cast<std::size_t>(row.choice.path)];
  // Liveness is judged at the passed now, so the same state can give another count later without
  // any change to it.
  for (const auto& [url, router] : state.routers) m.liveRouters += router.IsDead(now) ? 0 : 1;
  return m;
}

namespace {

void perPath(metrics::PrometheusText& out, const std::array<node::FrameCount, node::kDataPathCount>& counts,
             std::string_view what, std::string_view direction) {
  // A direction of "sent" gives "vez_node_frames_sent_total" and "vez_node_bytes_sent_total".
  // These names are what dashboards and alerts refer to, so changing the text breaks them.
  const std::string frames = "vez_node_frames_" + std::string(direction) + "_total";
  const std::string bytes = "vez_node_bytes_" + std::string(direction) + "_total";
  out.family(frames, "counter", "Frames " + std::string(what) + ", by path");
  // Frames and bytes take two loops because the text format wants the samples of one family
  // together, not interleaved with another's.
  for (std::size_t i = 0; i < counts.size(); ++i) {
    out.sample(counts[i].frames, {{"path", node::pathName(static_cast<node::DataPath>(i))}});
  }
  out.family(bytes, "counter", "Frame bytes " + std::string(what) + ", by path");
  for (std::size_t i = 0; i < counts.size(); ++i) {
    out.sample(counts[i].bytes, {{"path", node::pathName(static_cast<node::DataPath>(i))}});
  }
}

void scanMetrics(metrics::PrometheusText& out, const NodeMetrics& m) {
  out.single("vez_node_scans_started_total", "counter", "Port scans of peers started", m.scans.started);
  out.family("vez_node_scans_ended_total", "counter", "Port scans ended, by how they ended");
  // The four endings are kept apart by label. Their sum can trail the started counter while scans
  // are still under way.
  const std::pair<std::string_view, std::uint64_t> ends[] = {{"success", m.scans.succeeded},
                                                             {"cancelled", m.scans.cancelled},
                                                             {"timeout", m.scans.timedOut},
                                                             {"exhausted", m.scans.exhausted}};
  for (const auto& [result, count] : ends) out.sample(count, {{"result", result}});
  // A gauge, as this number falls again when scans end; the counters around it are totals that
  // only grow.
  out.single("vez_node_scans_running", "gauge", "Port scans running or waiting for a slot", m.scansRunning);
  out.single("vez_node_scan_probes_total", "counter", "Probe datagrams sent by port scans", m.scans.probes);
  out.single("vez_node_reply_scans_started_total", "counter", "Reply scans started for scanning peers",
             m.replyScans);
}

}  // namespace

std::string metricsText(const NodeMetrics& m) {
  metrics::PrometheusText out;
  perPath(out, m.sent, "sent to peers", "sent");
  perPath(out, m.received, "received from peers and written to the device", "received");
  out.family("vez_node_drops_total", "counter", "Frames and packets not carried, by reason");
  // Reasons with a count of zero are written too, so a series exists before its first drop.
  for (std::size_t i = 0; i < m.drops.size(); ++i) {
    out.sample(m.drops[i], {{"reason", node::dropName(static_cast<node::DropReason>(i))}});
  }
  // These two reasons come from the reassembly counters, not from the drops array. They belong to
  // the family opened above, so they must be written before the next one begins.
  out.sample(m.reassembly.senderEvictions, {{"reason", "reassembly_eviction"}});
  out.sample(m.reassembly.budgetEvictions, {{"reason", "reassembly_budget"}});
  out.single("vez_node_pulses_sent_total", "counter", "Pulses sent to router servers", m.pulsesSent);
  out.single("vez_node_pulse_answers_total", "counter", "Pulses answered by router servers", m.pulseAnswers);
  out.single("vez_node_introductions_total", "counter", "Peers introduced by router servers",
             m.introductions);
  out.single("vez_node_private_key_ops_total", "counter",
             "Announced keys decrypted with the node's private key (budgeted per sender and in all)",
             m.privateKeyOps);
  scanMetrics(out, m);
  // The order must match the path values that nodeMetrics uses as indexes; the loop below runs
  // over peersByPath, which may therefore have no more than these four entries.
  static constexpr std::array<std::string_view, 4> kPeerPaths = {"lan", "direct", "router", "none"};
  out.family("vez_node_peers", "gauge", "Known peers, by the path their frames take now");
  for (std::size_t i = 0; i < m.peersByPath.size(); ++i)
    out.sample(m.peersByPath[i], {{"path", kPeerPaths[i]}});
  out.single("vez_node_live_routers", "gauge", "Router servers that answered a pulse within 300 s",
             m.liveRouters);
  return out.text();
}

}  // namespace vez::status
