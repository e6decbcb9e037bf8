// Virtual-address pools, one per group identifier, and their leases.
//
// Rules of one allocation, in order:
//   1. A requested address that parses, lies inside the group's pool (not its
//      network or broadcast address) and is free or already this program's,
//      is leased; a program that held another address moves to it.
//   2. A program ID that already holds a lease gets that address again.
//   3. Otherwise the lowest free address of the pool.
//   4. A full pool is an error that names the pool and the group.
// The answer's prefix length is always the pool's. Every new or moved lease
// is stored before it is answered, so an answer never outlives a restart
// that forgot it. Not thread-safe: the caller serialises calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "net/ip_address.hpp"
#include "router/lease_store.hpp"

namespace vez::router {

// Pools are IPv4 networks of at most this many addresses (a /16): the search
// for a free address walks the pool.
inline constexpr int kMinPoolPrefix = 16;
inline constexpr int kMaxPoolPrefix = 30;
inline constexpr const char* kDefaultPool = "10.8.0.0/24";

struct AllocationRequest {
  std::uint64_t group = 0;
  std::string ip;  // "<nil>" or empty when none was requested
  int mask = 0;
  std::string programID;
};

struct Allocation {
  std::string ip;
  int mask = 0;
};

// Checks a pool text: an IPv4 network with a prefix of 16 to 30.
base::Result<net::IPNet> parsePool(const std::string& cidr);

class AddressBook {
 public:
  // store must outlive the book.
  AddressBook(LeaseStore& store, net::IPNet pool, std::size_t maxGroups);

  // Reads the stored leases; leases outside the pool are left out (and logged).
  base::Status load();
  base::Result<Allocation> allocate(const AllocationRequest& request, base::WallTime now);

  std::size_t leaseCount(std::uint64_t group) const;

 private:
  struct Pool {
    std::map<std::uint32_t, Lease> byAddress;  // host-order IPv4 value
    std::unordered_map<std::string, std::uint32_t> byProgram;
  };

  bool usable(std::uint32_t address) const;
  base::Result<Pool*> poolFor(std::uint64_t group);
  std::optional<std::uint32_t> requestedAddress(const Pool& pool, const AllocationRequest& request) const;
  std::optional<std::uint32_t> lowestFree(const Pool& pool) const;
  base::Status lease(Pool& pool, std::uint32_t address, const AllocationRequest& request, base::WallTime now);
  Allocation answer(std::uint32_t address) const;

  LeaseStore& store_;
  net::IPNet pool_;
  std::size_t maxGroups_;
  std::unordered_map<std::uint64_t, Pool> pools_;
};

}  // namespace vez::router
