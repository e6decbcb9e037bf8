// The node's metrics: a copy of its counters taken on the loop, rendered in
// the Prometheus text format for "/metrics".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nat/port_scanner.hpp"
#include "node/node_counters.hpp"
#include "status/peer_report.hpp"

namespace vez::status {

// What the reassembly buffers of the node's UDP endpoint dropped.
struct ReassemblyDrops {
  std::uint64_t senderEvictions = 0;
  std::uint64_t budgetEvictions = 0;
};

struct NodeMetrics {
  std::array<node::FrameCount, node::kDataPathCount> sent{};
  std::array<node::FrameCount, node::kDataPathCount> received{};
  std::array<std::uint64_t, node::kDropReasonCount> drops{};
  ReassemblyDrops reassembly;
  std::uint64_t pulsesSent = 0;
  std::uint64_t pulseAnswers = 0;
  std::uint64_t introductions = 0;
  std::uint64_t privateKeyOps = 0;
  nat::ScanStats scans;
  std::uint64_t scansRunning = 0;              // running or waiting for a slot
  std::uint64_t replyScans = 0;                // reply scans started
  std::array<std::uint64_t, 4> peersByPath{};  // indexed by PeerPath
  std::uint64_t liveRouters = 0;
};

// Must run on the loop that owns the counters; rows from peerRows of the same moment.
NodeMetrics nodeMetrics(const node::CommunicationChannel& channel, const node::NodeState& state,
                        const std::vector<PeerRow>& rows, ReassemblyDrops reassembly, base::WallTime now);

std::string metricsText(const NodeMetrics& m);

}  // namespace vez::status
