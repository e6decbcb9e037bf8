// Address leases kept in memory; saves can be made to fail.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "router/lease_store.hpp"

namespace vez::testing {

// Holds leases in a public map keyed by group and ip, so a test can seed or inspect them directly.
// Saving the same pair again replaces the lease, and removing an absent one still succeeds.
class MemoryLeases final : public router::LeaseStore {
 public:
  base::Result<std::vector<router::Lease>> loadAll() override {
    std::vector<router::Lease> out;
    for (const auto& [key, lease] : leases) out.push_back(lease);
    return out;
  }
  base::Status save(const router::Lease& lease) override {
    // Refused before the map is touched, so an earlier lease under the same key survives.
    if (failSaves) return base::makeError("disk full");
    leases[{lease.group, lease.ip}] = lease;
    return {};
  }
  base::Status remove(std::uint64_t group, const std::string& ip) override {
    leases.erase({group, ip});
    return {};
  }
  std::map<std::pair<std::uint64_t, std::string>, router::Lease> leases;
  bool failSaves = false;
};

}  // namespace vez::testing
