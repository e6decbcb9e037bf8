// NodeHost with scripted host addresses and companion lists; records
// public-IP reports, list queries and stop requests instead of acting on them.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "node/node_ports.hpp"

namespace vez::testing {

class FakeNodeHost final : public node::NodeHost {
 public:
  struct Stop {
    int status = 0;
    std::string reason;
  };

  // Addresses of this machine in interface order; an address holding "." is
  // IPv4, any other IPv6.
  std::vector<std::string> addresses;
  std::vector<std::pair<std::string, std::string>> reports;  // (new IP, previous IP)
  std::vector<Stop> stops;
  // Companion lists by public IP; an IP without one fails like an empty answer.
  std::map<std::string, nat::CompanionIPs> companions;
  std::vector<std::string> companionQueries;

  std::vector<std::string> hostAddresses(int version, const std::vector<std::string>& excluded) override {
    std::vector<std::string> out;
    for (const auto& a : addresses) {
      const int v = a.find('.') != std::string::npos ? 4 : 6;
      const bool wanted = version == 10 || version == v;
      if (wanted && std::find(excluded.begin(), excluded.end(), a) == excluded.end()) out.push_back(a);
    }
    return out;
  }
  void reportPublicIP(const std::string& ipA, const std::string& ipB) override {
    reports.emplace_back(ipA, ipB);
  }
  void getPublicIPList(const std::string& ip,
                       std::function<void(base::Result<nat::CompanionIPs>)> done) override {
    companionQueries.push_back(ip);
    auto it = companions.find(ip);
    if (it == companions.end()) {
      done(base::makeError("IP Lists is empty"));
      return;
    }
    done(it->second);
  }
  void stopNode(int status, const std::string& exitReason) override { stops.push_back({status, exitReason}); }
};

}  // namespace vez::testing
