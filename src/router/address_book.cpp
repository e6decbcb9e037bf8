/*
 * Hands out IPv4 addresses to programs, each group drawing separately from the same address range.
 * load rebuilds the in-memory pools from the store and has to run before the first allocate, which
 * would otherwise treat stored addresses as free. allocate finds the group's pool, chooses an
 * address and lets lease record it, in the store first and then in memory. A pool indexes its
 * leases by address and by program ID, and the two maps must change together.
 */
#include "router/address_book.hpp"

#include <fmt/format.h>

#include "base/logger.hpp"

namespace vez::router {

namespace {

// Most significant byte first: 0x0A080005 becomes 10.8.0.5.
net::IPAddress fromValue(std::uint32_t value) {
  return net::IPAddress::v4(static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value));
}

// The bits that vary between hosts: /24 gives 0xFF, /30 gives 3. Shifting a 32-bit value by 32 is
// undefined, hence the separate case.
std::uint32_t hostMask(int prefix) { return prefix >= 32 ? 0 : (0xFFFFFFFFu >> prefix); }

}  // namespace

base::Result<net::IPNet> parsePool(const std::string& cidr) {
  auto net = net::IPNet::parse(cidr);
  if (!net) return net.error();
  if (!net->base.isV4() || net->prefix < kMinPoolPrefix || net->prefix > kMaxPoolPrefix) {
    return base::makeError(fmt::format("address pool {} must be an IPv4 network with a prefix of {} to {}",
                                       cidr, kMinPoolPrefix, kMaxPoolPrefix));
  }
  return *net;
}

AddressBook::AddressBook(LeaseStore& store, net::IPNet pool, std::size_t maxGroups)
    : store_(store), pool_(pool), maxGroups_(maxGroups) {}

bool AddressBook::usable(std::uint32_t address) const {
  const std::uint32_t host = address & hostMask(pool_.prefix);
  const bool inside = (address & ~hostMask(pool_.prefix)) == pool_.base.v4Value();
  return inside && host != 0 && host != hostMask(pool_.prefix);
}

base::Status AddressBook::load() {
  auto leases = store_.loadAll();
  if (!leases) return leases.error();
  for (auto& lease : *leases) {
    const auto ip = net::IPAddress::parse(lease.ip);
    if (!ip || !ip->isV4() || !usable(ip->v4Value())) {
      base::logItems("lease of group", lease.group, "for", lease.ip, "lies outside the pool", pool_.String(),
                     "and is not used");
      continue;
    }
    Pool& pool = pools_[lease.group];
    // Has to precede the move below, which may leave programID empty.
    if (!lease.programID.empty()) pool.byProgram[lease.programID] = ip->v4Value();
    pool.byAddress[ip->v4Value()] = std::move(lease);
  }
  return base::okStatus();
}

base::Result<AddressBook::Pool*> AddressBook::poolFor(std::uint64_t group) {
  auto it = pools_.find(group);
  // Pointers to unordered_map elements survive later insertions, so the result stays usable as
  // pools_ grows.
  if (it != pools_.end()) return &it->second;
  if (pools_.size() >= maxGroups_) {
    return base::makeError(
        fmt::format("this router serves at most {} groups; group {} cannot get a pool", maxGroups_, group));
  }
  return &pools_[group];
}

std::optional<std::uint32_t> AddressBook::requestedAddress(const Pool& pool,
                                                           const AllocationRequest& request) const {
  const auto ip = net::IPAddress::parse(request.ip);
  // No value here is not a failure: allocate goes on to its next choice.
  if (!ip || !ip->isV4() || !usable(ip->v4Value())) return std::nullopt;
  const auto held = pool.byAddress.find(ip->v4Value());
  if (held == pool.byAddress.end()) return ip->v4Value();
  // A lease stored without a program ID has no owner to match, so a request without one cannot
  // claim its address.
  const bool own = !request.programID.empty() && held->second.programID == request.programID;
  return own ? std::optional<std::uint32_t>(ip->v4Value()) : std::nullopt;
}

std::optional<std::uint32_t> AddressBook::lowestFree(const Pool& pool) const {
  const std::uint32_t first = pool_.base.v4Value() + 1;
  const std::uint32_t last = pool_.base.v4Value() + hostMask(pool_.prefix) - 1;
  for (std::uint32_t address = first; address <= last; ++address) {
    if (!pool.byAddress.contains(address)) return address;
  }
  return std::nullopt;
}

base::Status AddressBook::lease(Pool& pool, std::uint32_t address, const AllocationRequest& request,
                                base::WallTime now) {
  Lease lease{request.group, fromValue(address).String(), request.programID, base::unixSeconds(now)};
  // Saved before memory changes, so a failed save leaves both maps as they were.
  if (auto saved = store_.save(lease); !saved) return saved;
  if (!request.programID.empty()) {
    auto previous = pool.byProgram.find(request.programID);
    // A renewal at the same address skips this block and just replaces the lease, giving it a new
    // time.
    if (previous != pool.byProgram.end() && previous->second != address) {
      // The program moved to the address it asked for; its old one is free again.
      if (auto removed = store_.remove(request.group, fromValue(previous->second).String()); !removed) {
        base::logItems("could not forget the previous lease of", request.programID, ":", removed.message());
      }
      pool.byAddress.erase(previous->second);
    }
    pool.byProgram[request.programID] = address;
  }
  pool.byAddress[address] = std::move(lease);
  return base::okStatus();
}

Allocation AddressBook::answer(std::uint32_t address) const {
  return {fromValue(address).String(), pool_.prefix};
}

base::Result<Allocation> AddressBook::allocate(const AllocationRequest& request, base::WallTime now) {
  auto found = poolFor(request.group);
  if (!found) return found.error();
  Pool& pool = **found;
  std::optional<std::uint32_t> address = requestedAddress(pool, request);
  if (!address && !request.programID.empty()) {
    if (auto held = pool.byProgram.find(request.programID); held != pool.byProgram.end())
      address = held->second;
  }
  if (!address) address = lowestFree(pool);
  if (!address) {
    return base::makeError(fmt::format("address pool {} of group {} is full", pool_.String(), request.group));
  }
  if (auto stored = lease(pool, *address, request, now); !stored) {
    return base::makeError("cannot store the address lease: " + stored.message());
  }
  return answer(*address);
}

std::size_t AddressBook::leaseCount(std::uint64_t group) const {
  auto it = pools_.find(group);
  return it == pools_.end() ? 0 : it->second.byAddress.size();
}

}  // namespace vez::router
