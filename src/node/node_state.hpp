// The state a running node shares between its parts: built by start-up,
// owned by the daemon (or a test), borrowed by the channel. Only the loop
// thread touches it, except the few atomics that the status interface reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/rate_limit.hpp"
#include "config/config.hpp"
#include "config/route_list.hpp"
#include "framecrypt/frame_cipher.hpp"
#include "keys/random_key.hpp"
#include "nat/probe_budget.hpp"
#include "node/node_counters.hpp"
#include "peers/peer_table.hpp"
#include "policy/ac_table.hpp"
#include "tap/mac_address.hpp"
#include "wire/nat_type.hpp"
#include "wire/routerinfo.hpp"

namespace vez::node {

// Private-key decryptions of announced keys, per sender IP: a burst, then
// one per interval, and one more for every kFramesPerKeyOp frames the sender
// brought under a random key. A peer announces a key with its first packet
// and renews it about once in 10 000 frames (several times a second at full
// speed, which a fixed interval would refuse); peers relayed by one router
// share its IP.
inline constexpr std::uint32_t kKeyOpsBurst = 16;
inline constexpr std::chrono::milliseconds kKeyOpsEvery{250};
inline constexpr std::uint32_t kFramesPerKeyOp = 1000;
inline constexpr std::size_t kMaxKeyOpSources = 4096;
// All senders together: a node does some 1,600 private-key decryptions a
// second (1680-bit key, one core), and thousands of source addresses, each
// within its own budget, could otherwise ask for all of them. A burst serves
// peers that appear together; beyond it about an eighth of a core.
inline constexpr std::uint32_t kNodeKeyOpsBurst = 64;
inline constexpr std::uint32_t kNodeKeyOpsPerSecond = 200;
inline constexpr base::Duration kNodeKeyOpsEvery = base::tokenSpacing(kNodeKeyOpsPerSecond);

struct NodeState {
  explicit NodeState(config::Config cfg);

  config::Config MyConfig;
  std::string OriginGroupStr;  // prepared group: names the pulse, address and port files
  std::string ProgramID;
  std::int32_t ProgramType = 0;

  std::uint64_t group = 0;  // group identifier of the full group
  std::string vpnip;        // own virtual address, canonical text
  int mask = 0;             // prefix length of the virtual network

  // Router servers by their configured "UDPUrl". Ordered, so every pass
  // visits them in one stable order; looked up by a sender's address text
  // without building a string (std::less<>).
  std::map<std::string, wire::Routerinfo, std::less<>> routers;

  wire::NATType MyNatType = wire::kInitialNatType;
  std::atomic<bool> IsPulseRunning{false};  // read by the status interface

  policy::AcTable act;
  keys::RandomKey sendkey;
  framecrypt::FrameCipher networkKey;
  config::RouterList routerlist;
  std::string configServerAddress;  // "" when no configuration server is known
  nat::ScanLimits scanLimits;       // the port scan's probe budget (options of start/daemon)

  // Own key pair as texts (PEM); empty when the node has none.
  base::Bytes selfPublicKey;
  base::Bytes selfPrivateKey;

  // The peers, IPToMac and the receive times: the channel's, shared with the
  // device (hardware addresses of peers) and the status answers.
  peers::PeerTable peers;
  tap::MacAddress ownMac{};
  bool hasMac = false;

  NodeCounters counters;
  base::SourceRateLimiter privateKeyOps{kMaxKeyOpSources, kKeyOpsBurst, kKeyOpsEvery, kFramesPerKeyOp};
  base::TokenBucket nodeKeyOps{kNodeKeyOpsBurst, kNodeKeyOpsEvery};
  // Shared by the lines written per packet or per received datagram.
  base::LogLimiter packetLog;

  bool debug() const { return MyConfig.Debug; }
};

}  // namespace vez::node
