/*
 * Keeps the records, the index by MAC bytes, the introductions and the address table in step. A
 * save first asks freshHolder whether a living claim stands in the way, then merges or inserts the
 * record, notes the key it was introduced with, and refreshes the index before the address table,
 * whose update may remove a former owner. Index entries point into the records, so they go before
 * the record they point to. Receive times are kept apart and outlast the peer.
 */
#include "peers/peer_table.hpp"

#include <algorithm>
#include <cstring>

#include "net/mac_text.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::peers {

namespace {

// The LAN path leads to an address the peer reports among its LAN addresses.
bool lanPathReported(const wire::Peerinfo& stored, const wire::Peerinfo& fresh) {
  if (stored.LocalURL.empty()) return false;
  // A stored path that does not parse as an endpoint counts as not reported, so merge drops it.
  auto path = wire::endpointOf(stored.LocalURL.front());
  return path && std::any_of(fresh.LocalURL.begin(), fresh.LocalURL.end(),
                             [&](const std::string& lan) { return wire::isEndpoint(*path, lan); });
}

// The same peer at the same public address keeps what was learnt of its
// paths, except a LAN path to an address the peer no longer reports.
void merge(wire::Peerinfo& stored, const wire::Peerinfo& fresh) {
  // At a new public address nothing learnt about the old paths is carried over, flags included.
  if (!wire::IPPortAddress(stored.UDPUrl).Equal(fresh.UDPUrl)) {
    stored = fresh;
    return;
  }
  // Must come before the flags are or-ed below: once cleared here, IsSameLan comes back only if
  // fresh carries it. While the path is still reported, the stored list stays, because its first
  // entry is the address in use.
  if (stored.IsSameLan && !lanPathReported(stored, fresh)) {
    stored.IsSameLan = false;
    stored.LocalURL = fresh.LocalURL;
  }
  stored.CanDirectConnect = stored.CanDirectConnect || fresh.CanDirectConnect;
  stored.IsSameLan = stored.IsSameLan || fresh.IsSameLan;
  stored.UpdateTime = fresh.UpdateTime;
  stored.EnableAsymmetric = fresh.EnableAsymmetric;
  stored.Publickey = fresh.Publickey;
}

// Bytes past the sixth are not kept; a shorter address is padded with zeros.
tap::MacAddress sixBytes(const base::Bytes& mac) {
  tap::MacAddress out{};
  std::memcpy(out.data(), mac.data(), std::min(mac.size(), out.size()));
  return out;
}

// Only a record whose address is six bytes long can be the one a frame names.
bool framesCanName(const wire::Peerinfo& record) { return record.Mac.size() == net::kMacBytes; }

}  // namespace

wire::Peerinfo* PeerTable::find(std::string_view macText) {
  auto it = peers_.find(macText);
  return it == peers_.end() ? nullptr : &it->second;
}

const wire::Peerinfo* PeerTable::find(std::string_view macText) const {
  auto it = peers_.find(macText);
  return it == peers_.end() ? nullptr : &it->second;
}

const PeerRef* PeerTable::find(const tap::MacAddress& mac) {
  auto it = byMac_.find(mac);
  return it == byMac_.end() ? nullptr : &it->second;
}

std::vector<std::string> PeerTable::keys() const {
  std::vector<std::string> out;
  out.reserve(peers_.size());
  for (const auto& entry : peers_) out.push_back(entry.first);
  return out;
}

void PeerTable::forEach(const std::function<void(wire::Peerinfo&)>& visit) {
  for (auto& entry : peers_) visit(entry.second);
}

wire::Peerinfo* PeerTable::save(const wire::Peerinfo& record, base::ByteView presentedKey,
                                base::WallTime now) {
  // Asked before anything is written, so a refused record leaves every table as it was.
  if (freshHolder(record, presentedKey, now) != nullptr) return nullptr;
  wire::Peerinfo fresh = record;
  fresh.UpdateTime = now;
  std::string key = net::macText(fresh.Mac);
  wire::Peerinfo* stored = find(key);
  if (stored != nullptr) {
    merge(*stored, fresh);
  } else {
    // Only a new peer is refused; known ones are still updated when the table is full. Returning
    // before introduced_ is written keeps that map within the same bound.
    if (peers_.size() >= kMaxPeers) return nullptr;
    stored = &peers_.emplace(key, fresh).first->second;
  }
  // Overwrites the previous introduction, which restarts the period in which another key is
  // refused for this MAC.
  introduced_[std::move(key)] = Introduced{now, base::Bytes(presentedKey.begin(), presentedKey.end())};
  // Needed after a merge too: a replaced record may carry another IP, and the index holds a parsed
  // copy of it.
  index(*stored);
  // Removing a former owner never removes this record: its key is another MAC.
  if (auto ip = net::IPAddress::parse(fresh.IP)) learnAddress(*ip, sixBytes(fresh.Mac));
  return stored;
}

const wire::Peerinfo* PeerTable::freshHolder(const wire::Peerinfo& record, base::ByteView presentedKey,
                                             base::WallTime now) const {
  const std::string key = net::macText(record.Mac);
  // Answers confirm a path by MAC alone: only introductions keep a key.
  auto introduced = introduced_.find(key);
  // An introduction exactly kPeerFreshFor old still counts. The same key falls through to the
  // address check below, as does another key once the period is over.
  if (introduced != introduced_.end() && now - introduced->second.at <= wire::kPeerFreshFor &&
      !std::equal(presentedKey.begin(), presentedKey.end(), introduced->second.key.begin(),
                  introduced->second.key.end())) {
    if (const wire::Peerinfo* same = find(key)) return same;
  }
  auto ip = net::IPAddress::parse(record.IP);
  // A record whose IP text does not parse claims no address, so it cannot clash with a holder.
  if (!ip) return nullptr;
  auto held = IPToMac_.find(*ip);
  if (held == IPToMac_.end()) return nullptr;
  const net::MacText holderKey(held->second);
  // The address is already held under this very MAC: a renewal, not a takeover.
  if (holderKey.view() == key) return nullptr;
  const wire::Peerinfo* holder = find(holderKey.view());
  // A holder that is dead or no longer stored does not block the newcomer; save then displaces it
  // through learnAddress.
  return holder != nullptr && !holder->IsDead(now) ? holder : nullptr;
}

void PeerTable::learnAddress(const net::IPAddress& ip, const tap::MacAddress& mac) {
  auto held = IPToMac_.find(ip);
  if (held != IPToMac_.end()) {
    // The address now belongs to mac: forget the peer that held it.
    if (held->second != mac) remove(net::MacText(held->second).view());
    // The iterator is still good here because removal by MAC text leaves IPToMac_ alone.
    held->second = mac;
    return;
  }
  // Drops whatever entry stands first in the map, without looking at its age. That address has no
  // MAC in macOf until it is learnt again.
  if (IPToMac_.size() >= kMaxAddressEntries) IPToMac_.erase(IPToMac_.begin());
  IPToMac_.emplace(ip, mac);
}

void PeerTable::index(wire::Peerinfo& stored) {
  // Without this test an address of another length, cut or padded to six bytes, could take over
  // the entry of a different peer.
  if (framesCanName(stored))
    byMac_[sixBytes(stored.Mac)] = PeerRef{&stored, net::IPAddress::parse(stored.IP)};
}

void PeerTable::unindex(const wire::Peerinfo& stored) {
  if (framesCanName(stored)) byMac_.erase(sixBytes(stored.Mac));
}

void PeerTable::remove(const wire::Peerinfo& record) {
  remove(net::macText(record.Mac));
  if (auto ip = net::IPAddress::parse(record.IP)) IPToMac_.erase(*ip);
}

void PeerTable::remove(std::string_view macText) {
  if (auto it = peers_.find(macText); it != peers_.end()) {
    // Has to precede the erase: the index key is computed from the record, and the entry would
    // otherwise point at freed memory.
    unindex(it->second);
    peers_.erase(it);
  }
  if (auto it = introduced_.find(macText); it != introduced_.end()) introduced_.erase(it);
}

void PeerTable::clear() {
  byMac_.clear();
  peers_.clear();
  introduced_.clear();
  IPToMac_.clear();
}

const tap::MacAddress* PeerTable::macOf(const net::IPAddress& ip) const {
  auto it = IPToMac_.find(ip);
  return it == IPToMac_.end() ? nullptr : &it->second;
}

const tap::MacAddress* PeerTable::macOf(std::string_view ip) const {
  auto parsed = net::IPAddress::parse(ip);
  return parsed ? macOf(*parsed) : nullptr;
}

void PeerTable::noteReceive(const net::IPAddress& ip, base::WallTime t) {
  // A known address is updated in place, so a full table evicts only for an address it has not
  // seen.
  if (auto it = receiveTime_.find(ip); it != receiveTime_.end()) {
    it->second = t;
    return;
  }
  if (receiveTime_.size() >= kMaxAddressEntries) receiveTime_.erase(receiveTime_.begin());
  receiveTime_.emplace(ip, t);
}

void PeerTable::noteReceive(std::string_view ip, base::WallTime t) {
  if (auto parsed = net::IPAddress::parse(ip)) noteReceive(*parsed, t);
}

std::optional<base::WallTime> PeerTable::lastReceive(std::string_view ip) const {
  auto parsed = net::IPAddress::parse(ip);
  if (!parsed) return std::nullopt;
  auto it = receiveTime_.find(*parsed);
  if (it == receiveTime_.end()) return std::nullopt;
  return it->second;
}

bool PeerTable::heardRecently(const net::IPAddress& ip, base::WallTime now) const {
  auto it = receiveTime_.find(ip);
  // The limit itself is excluded: with 600 seconds, a peer heard 599 seconds ago passes and one
  // heard 600 seconds ago does not. An address never heard from fails.
  return it != receiveTime_.end() && now - it->second < kDirectPathFreshFor;
}

bool PeerTable::heardRecently(std::string_view ip, base::WallTime now) const {
  auto parsed = net::IPAddress::parse(ip);
  return parsed && heardRecently(*parsed, now);
}

}  // namespace vez::peers
