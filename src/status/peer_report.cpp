/*
 * Builds one row per peer from the channel's peer table and the node state, and renders finished
 * rows as padded text or as JSON. peerRows picks the live router once, then rowOf gathers a peer's
 * facts, lets framePath and choosePath decide, and fills the rest of the row from that outcome.
 * The renderers read nothing but the rows, which is why they need not run on the loop. The node's
 * own NAT type has a small JSON text of its own.
 */
#include "status/peer_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "keys/key_choice.hpp"
#include "net/ip_address.hpp"
#include "net/mac_text.hpp"

namespace vez::status {

namespace {

// Cut toward zero: 59.9 s gives 59. A time later than now gives zero or a negative count.
std::int64_t secondsSince(base::WallTime then, base::WallTime now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

// The first router that answered within 300 s, in table order, as the
// forwarding picks it; "" when none.
std::string liveRouter(const node::NodeState& s, base::WallTime now) {
  for (const auto& [url, router] : s.routers) {
    if (!router.IsDead(now)) return url;
  }
  return {};
}

PeerRow rowOf(const wire::Peerinfo& p, const node::CommunicationChannel& channel, const node::NodeState& s,
              const std::string& router, base::WallTime now) {
  PeerRow row;
  row.ip = p.IP;
  row.mac = net::macText(p.Mac);
  row.ownNat = s.MyNatType;
  row.peerNat = p.NatType;
  row.confirmedSeconds = secondsSince(p.UpdateTime, now);
  const auto heard = s.peers.lastReceive(p.IP);
  if (heard) row.lastHeardSeconds = secondsSince(*heard, now);

  PathFacts f;
  f.fresh = !p.IsDead(now);
  f.liveRouter = !router.empty();
  f.hideMe = s.MyConfig.HideMe;
  // At level 0 a missing key does not matter; above it, an empty key blocks the peer whatever its
  // path.
  f.certificateMissing = s.MyConfig.Aclevel > 0 && p.Publickey.empty();
  f.directFlag = p.CanDirectConnect;
  f.directRecent = s.peers.heardRecently(p.IP, now);
  // Takes directRecent and hideMe from the facts, so both must be set before this call.
  const peers::PathChoice forwarded = peers::framePath(p, f.directRecent, f.hideMe);
  f.forwarding = forwarded.path;
  // Either side's part of hole punching: this node scans the peer's ports, or
  // answers the peer's scan of its own.
  f.scanning = channel.portScanner().scanning(p.IP) || channel.replyScanner().replying(p.IP);
  f.ownNat = s.MyNatType;
  f.peerNat = p.NatType;
  row.choice = choosePath(f);

  // The address from framePath is used for LAN alone; every other outcome, no path included, shows
  // the public address from the record.
  row.endpoint = row.choice.path == PeerPath::kLan ? std::string(forwarded.address) : p.UDPUrl;
  if (row.choice.path == PeerPath::kRouter) row.router = router;
  // A stale record, a peer without EnableAsymmetric or a key below the minimum size each make the
  // key column read "network".
  row.perPeerKey = f.fresh && p.EnableAsymmetric && p.Publickey.size() >= keys::kMinRandomKeyPublicKeyBytes;
  // The counters are keyed by the parsed address, not its text. An IP that does not parse, or has
  // no entry yet, leaves the row's traffic at its defaults.
  if (auto ip = net::IPAddress::parse(p.IP)) {
    if (auto t = s.counters.perPeer.find(*ip); t != s.counters.perPeer.end()) row.traffic = t->second;
  }
  return row;
}

std::string humanBytes(std::uint64_t bytes) {
  constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Divides until the value is below 1024 or the last unit is reached: 1572864 bytes become 1536
  // KiB, then "1.5 MiB". The bound on unit keeps the index inside kUnits, so huge counts stay in
  // TiB.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string countText(const node::FrameCount& c) {
  return fmt::format("{} pkt {}", c.frames, humanBytes(c.bytes));
}

std::string lastHeardText(const PeerRow& row) {
  return row.lastHeardSeconds ? fmt::format("{} s ago", *row.lastHeardSeconds) : "never";
}

}  // namespace

std::vector<PeerRow> peerRows(const node::CommunicationChannel& channel, const node::NodeState& state,
                              base::WallTime now) {
  // Looked up once for the whole list, so every row that goes by a router names the same one.
  const std::string router = liveRouter(state, now);
  std::vector<PeerRow> rows;
  rows.reserve(channel.peers().size());
  for (const auto& [key, peer] : channel.peers()) rows.push_back(rowOf(peer, channel, state, router, now));
  // Numeric order of the addresses (10.8.0.9 before 10.8.0.10); texts that
  // are no address last.
  // Built by appending: g++ 12 -O3 warns falsely (-Wrestrict) on a text
  // added to a one-character string.
  auto sortKey = [](const std::string& ip) {
    auto parsed = net::IPAddress::parse(ip);
    if (!parsed) return std::string(1, '\xff').append(ip);
    return std::string(1, static_cast<char>(parsed->size()))
        .append(reinterpret_cast<const char*>(parsed->data()), parsed->size());
  };
  std::sort(rows.begin(), rows.end(),
            [&](const PeerRow& a, const PeerRow& b) { return sortKey(a.ip) < sortKey(b.ip); });
  return rows;
}

std::string peersText(const std::vector<PeerRow>& rows) {
  if (rows.empty()) return "no peers\n";
  using Line = std::array<std::string, 9>;
  std::vector<Line> lines;
  lines.push_back({"IP", "PATH", "ENDPOINT", "NAT (OWN / PEER)", "KEY", "LAST HEARD", "IN", "OUT", "REASON"});
  for (const auto& r : rows) {
    lines.push_back({r.ip, std::string(pathText(r.choice.path)), r.endpoint,
                     fmt::format("{} / {}", wire::String(r.ownNat), wire::String(r.peerNat)),
                     r.perPeerKey ? "per-peer" : "network", lastHeardText(r), countText(r.traffic.in),
                     countText(r.traffic.out), reasonText(r.choice)});
  }
  // The header line is measured too, so a column is never narrower than its title. Widths count
  // bytes, not displayed characters.
  std::array<std::size_t, 9> width{};
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  }
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // Each width is the maximum over all lines, so the subtraction cannot wrap below zero. The
      // two extra spaces keep the widest cell apart from the next column.
      if (i + 1 < line.size()) text += std::string(width[i] - line[i].size() + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}

std::string peersJson(const std::vector<PeerRow>& rows) {
  using nlohmann::ordered_json;
  // Made an array explicitly, so that an empty list is written as [] and not as null.
  ordered_json peers = ordered_json::array();
  for (const auto& r : rows) {
    ordered_json p;
    p["ip"] = r.ip;
    p["mac"] = r.mac;
    p["path"] = pathText(r.choice.path);
    p["endpoint"] = r.endpoint;
    p["router"] = r.router;
    p["nat_own"] = wire::String(r.ownNat);
    p["nat_peer"] = wire::String(r.peerNat);
    p["key"] = r.perPeerKey ? "per-peer" : "network";
    // Null stands for a peer never heard from, which keeps it distinct from 0, heard within the
    // last second.
    p["last_heard_seconds"] = r.lastHeardSeconds ? ordered_json(*r.lastHeardSeconds) : ordered_json(nullptr);
    p["confirmed_seconds"] = r.confirmedSeconds;
    p["packets_in"] = r.traffic.in.frames;
    p["bytes_in"] = r.traffic.in.bytes;
    p["packets_out"] = r.traffic.out.frames;
    p["bytes_out"] = r.traffic.out.bytes;
    p["reason"] = reasonText(r.choice);
    peers.push_back(std::move(p));
  }
  ordered_json doc;
  doc["peers"] = std::move(peers);
  // Addresses and names come from the network: never let a stray byte throw.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string ownNatJson(wire::NATType type, bool fromRouter) {
  nlohmann::ordered_json doc;
  doc["type"] = static_cast<int>(type);
  doc["name"] = wire::String(type);
  doc["name_cn"] = wire::StringCn(type);
  doc["from_router"] = fromRouter;
  return doc.dump() + "\n";
}

}  // namespace vez::status
