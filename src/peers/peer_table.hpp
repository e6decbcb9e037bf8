// The peers a channel knows: the record of each by its MAC text (and, for
// the data path, by the six bytes of its MAC with its virtual address parsed),
// the virtual address to hardware address table (IPToMac) and when each
// virtual address was last heard from, each bounded. Addresses are kept as
// values, so the data path looks them up without printing them; the text
// forms are for the rest (a text that is no IP address is never known). Holds
// the merge rules of savePeer and the freshness predicates used by
// forwarding, keep-alive and the sweep. Table work only, on the loop thread:
// the channel does the sends that follow.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/text_map.hpp"
#include "net/ip_address.hpp"
#include "tap/mac_address.hpp"
#include "wire/peerinfo.hpp"

namespace vez::peers {

// Tuning: the peer table is filled by routers; a bound keeps a misbehaving
// router from growing it without limit.
inline constexpr std::size_t kMaxPeers = 4096;
// Upper bound of the receive-time and IP-to-MAC tables: one entry per peer
// address; beyond it the oldest knowledge is simply forgotten.
inline constexpr std::size_t kMaxAddressEntries = 4096;
// A direct path is used while data or a direct answer came within this long.
inline constexpr std::chrono::seconds kDirectPathFreshFor{600};

using base::TextMap;
using PeerMap = TextMap<wire::Peerinfo>;
using net::AddressMap;

// A stored record as the data path finds it by the six bytes of a frame's
// address: the record and its virtual address, parsed once when it was
// stored (none: its IP text is no address).
struct PeerRef {
  wire::Peerinfo* record = nullptr;
  std::optional<net::IPAddress> ip;
};

class PeerTable {
 public:
  PeerTable() = default;
  // The MAC index points into the records: a copy would point into the original.
  PeerTable(const PeerTable&) = delete;
  PeerTable& operator=(const PeerTable&) = delete;

  // Records by MAC text.
  wire::Peerinfo* find(std::string_view macText);
  const wire::Peerinfo* find(std::string_view macText) const;
  // The record whose MAC is these six bytes, or null; a record stored with
  // an address of another length is found by its text only. Valid until
  // the table changes.
  const PeerRef* find(const tap::MacAddress& mac);
  const PeerMap& records() const { return peers_; }
  std::size_t size() const { return peers_.size(); }
  // The MAC texts now held, for the timer chains that visit peers one by one
  // while the table may change between visits.
  std::vector<std::string> keys() const;
  void forEach(const std::function<void(wire::Peerinfo&)>& visit);

  // savePeer: stores record under its MAC text, its UpdateTime set to now.
  // A stored record with the same public address keeps its direct and LAN
  // flags (or-ed with the new ones; a LAN path to an address the record no
  // longer lists is dropped) and takes the new time, key and key mode; one
  // with another address is replaced. The IP-to-MAC entry follows, and a
  // stale peer that held the address under another MAC is removed. Returns
  // the stored record, or null (nothing changed) when a new peer finds the
  // table full or a fresh peer holds the address (freshHolder).
  // presentedKey: the key the introduction carried, when this node's own
  // policy stores the record without it (a certificate not registered).
  wire::Peerinfo* save(const wire::Peerinfo& record, base::WallTime now) {
    return save(record, record.Publickey, now);
  }
  wire::Peerinfo* save(const wire::Peerinfo& record, base::ByteView presentedKey, base::WallTime now);
  // The peer whose claim stands against record, or null: the peer holding
  // record's virtual address under another MAC while it is fresh (confirmed
  // within kPeerFreshFor), or the peer stored under record's MAC while
  // another key was introduced for it within kPeerFreshFor. So an address or
  // a MAC is not taken over while its holder lives, and a node that really
  // changed its key gets the new one taken once routers stop introducing
  // the old one. Keys compare as introduced (presentedKey).
  const wire::Peerinfo* freshHolder(const wire::Peerinfo& record, base::WallTime now) const {
    return freshHolder(record, record.Publickey, now);
  }
  const wire::Peerinfo* freshHolder(const wire::Peerinfo& record, base::ByteView presentedKey,
                                    base::WallTime now) const;
  // Removes a peer (by its MAC text) and its IP-to-MAC entry.
  void remove(const wire::Peerinfo& record);
  void remove(std::string_view macText);
  // Every peer and IP-to-MAC entry; receive times stay.
  void clear();

  // IPToMac: the hardware address of the peer owning a virtual address.
  const tap::MacAddress* macOf(const net::IPAddress& ip) const;
  const tap::MacAddress* macOf(std::string_view ip) const;
  const AddressMap<tap::MacAddress>& IPToMac() const { return IPToMac_; }

  // Receive times: when data or a direct-link answer last came from ip.
  void noteReceive(const net::IPAddress& ip, base::WallTime t);
  void noteReceive(std::string_view ip, base::WallTime t);
  std::optional<base::WallTime> lastReceive(std::string_view ip) const;
  const AddressMap<base::WallTime>& receiveTimes() const { return receiveTime_; }

  // Freshness. Heard from ip less than kDirectPathFreshFor ago: its direct
  // path may be used (forwarding, status).
  bool heardRecently(const net::IPAddress& ip, base::WallTime now) const;
  bool heardRecently(std::string_view ip, base::WallTime now) const;
  // The sweep removes a peer not confirmed in time or not heard recently.
  bool isStale(const wire::Peerinfo& peer, base::WallTime now) const {
    return peer.IsDead(now) || !heardRecently(peer.IP, now);
  }

 private:
  void learnAddress(const net::IPAddress& ip, const tap::MacAddress& mac);
  void index(wire::Peerinfo& stored);
  void unindex(const wire::Peerinfo& stored);

  PeerMap peers_;
  // Points into peers_ (its elements stay put until erased): index() runs
  // when a record is stored, unindex() before one is erased.
  std::unordered_map<tap::MacAddress, PeerRef, tap::MacAddressHash> byMac_;
  AddressMap<tap::MacAddress> IPToMac_;
  AddressMap<base::WallTime> receiveTime_;
  // The last introduction saved for each peer, by MAC text (the peers' own
  // bound): when, and the key it carried.
  struct Introduced {
    base::WallTime at;
    base::Bytes key;
  };
  TextMap<Introduced> introduced_;
};

}  // namespace vez::peers
