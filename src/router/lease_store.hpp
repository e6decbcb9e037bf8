// Where address leases are kept between runs. The router app stores them in
// SQLite; tests keep them in memory. Called with the address book's lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vez::router {

struct Lease {
  std::uint64_t group = 0;
  std::string ip;            // canonical text
  std::string programID;     // may be empty: such a lease is never handed out again by ID
  std::int64_t updated = 0;  // Unix seconds of the last allocation
};

class LeaseStore {
 public:
  virtual ~LeaseStore() = default;
  virtual base::Result<std::vector<Lease>> loadAll() = 0;
  // Inserts or replaces the lease of (group, ip).
  virtual base::Status save(const Lease& lease) = 0;
  virtual base::Status remove(std::uint64_t group, const std::string& ip) = 0;
};

}  // namespace vez::router
