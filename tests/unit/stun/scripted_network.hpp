// A STUN server on two addresses and two ports (answering with the server
// logic under test) behind a NAT box of a chosen kind, delivering datagrams
// synchronously: what the NAT lets back in arrives before the deadline.
// tamper may change, drop or add replies per request to script faulty servers.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stun/server_answer.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::stun::testing {

enum class NatKind { kNone, kFirewall, kFullCone, kRestricted, kPortRestricted, kSymmetric, kBlocked };

struct Datagram {
  std::string source;
  base::Bytes bytes;
};

struct Request {
  std::string target;
  std::uint32_t flags = 0;
  Packet packet;
};

class ScriptedNetwork {
 public:
  static constexpr const char* kServer = "203.0.113.1:3478";
  static constexpr const char* kAlternate = "203.0.113.2:3479";
  static constexpr const char* kPublicIp = "198.51.100.9";

  explicit ScriptedNetwork(NatKind kind) : kind_(kind) {}

  std::function<void(const Request&, std::vector<Datagram>& replies)> tamper;

  // A host behind no NAT owns the public address.
  bool isLocal(const Host& mapped) const {
    return (kind_ == NatKind::kNone || kind_ == NatKind::kFirewall) && mapped.ip == kPublicIp;
  }

  std::vector<Datagram> deliver(const std::string& target, base::ByteView bytes) {
    std::vector<Datagram> replies;
    if (kind_ == NatKind::kBlocked) return replies;
    contacted_.insert(target);
    auto request = parsePacket(bytes);
    if (!request) return replies;
    const Host mapped = mappedFor(target);
    for (int ip = 0; ip < 2; ++ip) {
      for (int port = 0; port < 2; ++port) {
        if (addressOf(ip, port) != target) continue;
        if (auto answer = answerBindingRequest(bytes, mapped, ip, port, kAddresses)) {
          replies.push_back({addressOf(answer->ipIndex, answer->portIndex), std::move(answer->bytes)});
        }
      }
    }
    if (tamper) tamper(Request{target, changeFlags(*request), *request}, replies);
    std::erase_if(replies, [&](const Datagram& d) { return !admits(d.source); });
    return replies;
  }

 private:
  static inline const ServerAddresses kAddresses{{"203.0.113.1", "203.0.113.2"}, {3478, 3479}};

  static std::string addressOf(int ip, int port) {
    return kAddresses.ip[static_cast<std::size_t>(ip)] + ":" +
           std::to_string(kAddresses.port[static_cast<std::size_t>(port)]);
  }

  Host mappedFor(const std::string& target) {
    if (kind_ == NatKind::kNone || kind_ == NatKind::kFirewall) return Host{kFamilyV4, kPublicIp, 5000};
    if (kind_ != NatKind::kSymmetric) return Host{kFamilyV4, kPublicIp, 40000};
    auto [it, added] = symmetricPorts_.emplace(target, 0);
    if (added) it->second = static_cast<std::uint16_t>(40000 + symmetricPorts_.size());
    return Host{kFamilyV4, kPublicIp, it->second};
  }

  bool admits(const std::string& source) const {
    switch (kind_) {
      case NatKind::kNone:
      case NatKind::kFullCone:
        return true;
      case NatKind::kRestricted:
        for (const auto& c : contacted_) {
          if (wire::IPPortAddress(c).IPEqual(source)) return true;
        }
        return false;
      default:
        return contacted_.count(source) > 0;
    }
  }

  NatKind kind_;
  std::set<std::string> contacted_;
  std::map<std::string, std::uint16_t> symmetricPorts_;
};

}  // namespace vez::stun::testing
