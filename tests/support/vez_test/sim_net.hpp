// An in-memory UDP fabric on a Scheduler (a TimerQueue over a FakeClock in
// tests): endpoints are "ip:port" texts, datagrams arrive one latency after
// they are sent, and NAT boxes stand between a private side and the public
// one. Every datagram is recorded with its fate, so a failing scenario can
// print the whole flow.
//
// NAT boxes map an inside endpoint to a port on their outside IP:
//   FullCone        one mapping per inside endpoint; anyone may send to it
//   RestrictedCone  one mapping per inside endpoint; only IPs it sent to
//   PortRestricted  one mapping per inside endpoint; only ip:ports it sent to
//   Symmetric       one mapping per (inside endpoint, destination); only
//                   that destination may answer. Ports are handed out in
//                   turn, or drawn at random from a range (addRandomSymmetricNat),
//                   as a NAT that randomises its ports does.
// Endpoints behind the same box reach each other by their inside addresses;
// a private address behind another box is unreachable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/scheduler.hpp"

namespace vez::testing {

enum class NatKind { FullCone, RestrictedCone, PortRestricted, Symmetric };

class SimNet {
 public:
  using Receiver = std::function<void(base::ByteView bytes, const std::string& sender)>;

  struct Hop {
    base::TimePoint at{};
    std::string from;    // as the sender named itself
    std::string seenAs;  // source address after translation
    std::string to;
    std::string fate;  // "delivered", "filtered by <nat>" or "unreachable"
    base::Bytes bytes;
  };

  // Bound on recorded hops: a runaway scenario must not eat the memory.
  static constexpr std::size_t kMaxRecordedHops = 200'000;
  static constexpr std::uint16_t kFirstMappedPort = 40000;

  // loop must outlive the fabric.
  explicit SimNet(base::Scheduler& loop, base::Duration latency = std::chrono::milliseconds(5))
      : loop_(loop), latency_(latency) {}

  void addNat(const std::string& name, const std::string& outsideIP, NatKind kind) {
    nats_[name] = Nat{outsideIP, kind, {}, {}, {}, kFirstMappedPort};
  }
  // A symmetric NAT drawing every mapping's port from [low, high] (seeded, so
  // a run repeats).
  void addRandomSymmetricNat(const std::string& name, const std::string& outsideIP, std::uint16_t low,
                             std::uint16_t high, std::uint32_t seed) {
    Nat nat{outsideIP, NatKind::Symmetric, {}, {}, {}, low};
    nat.randomLow = low;
    nat.randomHigh = high;
    nat.rng.seed(seed);
    nats_[name] = std::move(nat);
  }

  // nat: the box the endpoint sits behind; "" for the public side.
  void attach(const std::string& address, Receiver receiver, const std::string& nat = "") {
    endpoints_[address] = Endpoint{std::move(receiver), nat};
  }
  void detach(const std::string& address) { endpoints_.erase(address); }

  void send(const std::string& from, const std::string& to, base::ByteView bytes) {
    Hop hop{loop_.clock().now(), from, from, to, "", base::Bytes(bytes.begin(), bytes.end())};
    auto sender = endpoints_.find(from);
    const std::string domain = sender == endpoints_.end() ? "" : sender->second.nat;
    auto target = endpoints_.find(to);
    if (target != endpoints_.end() && target->second.nat == domain) {
      deliver(std::move(hop), to);
      return;
    }
    if (!domain.empty()) hop.seenAs = translateOut(nats_.at(domain), from, to);
    routePublic(std::move(hop));
  }

  const std::vector<Hop>& flow() const { return flow_; }

  // One line per hop; describe names the bytes (e.g. the envelope type).
  std::string flowText(const std::function<std::string(base::ByteView)>& describe) const {
    std::ostringstream out;
    const base::TimePoint start = flow_.empty() ? base::TimePoint{} : flow_.front().at;
    for (const Hop& h : flow_) {
      out << std::chrono::duration_cast<std::chrono::milliseconds>(h.at - start).count() << "ms " << h.from;
      if (h.seenAs != h.from) out << " (as " << h.seenAs << ")";
      out << " -> " << h.to << " " << describe(h.bytes) << " [" << h.fate << "]\n";
    }
    return out.str();
  }

  // Datagrams from `from` that reached `to` (by the addresses as sent).
  std::size_t delivered(const std::string& from, const std::string& to) const {
    std::size_t n = 0;
    for (const Hop& h : flow_) n += h.from == from && h.to == to && h.fate == "delivered";
    return n;
  }

 private:
  struct Nat {
    std::string outsideIP;
    NatKind kind;
    std::map<std::string, std::uint16_t> portOf;            // mapping key -> outside port
    std::map<std::uint16_t, std::string> insideOf;          // outside port -> inside endpoint
    std::map<std::uint16_t, std::set<std::string>> sentTo;  // outside port -> destinations
    std::uint16_t nextPort;
    std::uint16_t randomLow = 0;  // both 0: ports in turn
    std::uint16_t randomHigh = 0;
    std::mt19937 rng{};
  };
  struct Endpoint {
    Receiver receiver;
    std::string nat;
  };

  static std::string ipOf(const std::string& address) { return address.substr(0, address.rfind(':')); }

  std::string translateOut(Nat& nat, const std::string& from, const std::string& to) {
    const std::string key = nat.kind == NatKind::Symmetric ? from + ">" + to : from;
    auto it = nat.portOf.find(key);
    if (it == nat.portOf.end()) {
      it = nat.portOf.emplace(key, pickPort(nat)).first;
      nat.insideOf[it->second] = from;
    }
    nat.sentTo[it->second].insert(to);
    return nat.outsideIP + ":" + std::to_string(it->second);
  }

  static std::uint16_t pickPort(Nat& nat) {
    if (nat.randomHigh == 0) return nat.nextPort++;
    std::uniform_int_distribution<int> draw(nat.randomLow, nat.randomHigh);
    for (int tries = 0; tries < 1000; ++tries) {
      const auto port = static_cast<std::uint16_t>(draw(nat.rng));
      if (nat.insideOf.count(port) == 0) return port;
    }
    return nat.nextPort++;  // a nearly full range: take the next one in turn
  }

  static bool admits(const Nat& nat, std::uint16_t port, const std::string& sender) {
    if (nat.kind == NatKind::FullCone) return true;
    auto sent = nat.sentTo.find(port);
    if (sent == nat.sentTo.end()) return false;
    if (nat.kind == NatKind::RestrictedCone) {
      for (const auto& d : sent->second) {
        if (ipOf(d) == ipOf(sender)) return true;
      }
      return false;
    }
    return sent->second.count(sender) > 0;
  }

  void routePublic(Hop hop) {
    const std::string ip = ipOf(hop.to);
    for (auto& [name, nat] : nats_) {
      if (nat.outsideIP != ip) continue;
      const auto port = static_cast<std::uint16_t>(std::stoi(hop.to.substr(hop.to.rfind(':') + 1)));
      auto inside = nat.insideOf.find(port);
      if (inside == nat.insideOf.end() || !admits(nat, port, hop.seenAs)) {
        hop.fate = "filtered by " + name;
        record(std::move(hop));
        return;
      }
      deliver(std::move(hop), inside->second);
      return;
    }
    auto target = endpoints_.find(hop.to);
    if (target == endpoints_.end() || !target->second.nat.empty()) {
      hop.fate = "unreachable";
      record(std::move(hop));
      return;
    }
    const std::string to = hop.to;
    deliver(std::move(hop), to);
  }

  void deliver(Hop hop, std::string endpoint) {
    hop.fate = "delivered";
    const std::string sender = hop.seenAs;
    base::Bytes bytes = hop.bytes;
    record(std::move(hop));
    loop_.after(latency_, [this, endpoint, sender, bytes = std::move(bytes)] {
      auto it = endpoints_.find(endpoint);
      if (it == endpoints_.end()) return;       // gone meanwhile: lost like any datagram
      Receiver receiver = it->second.receiver;  // the receiver may detach itself
      receiver(bytes, sender);
    });
  }

  void record(Hop hop) {
    if (flow_.size() < kMaxRecordedHops) flow_.push_back(std::move(hop));
  }

  base::Scheduler& loop_;
  base::Duration latency_;
  std::map<std::string, Nat> nats_;
  std::map<std::string, Endpoint> endpoints_;
  std::vector<Hop> flow_;
};

}  // namespace vez::testing
