// Saving introduced records and removing peers: the table work is the peer
// table's (src/peers); here are the sends and logs that follow it.
#include "base/logger.hpp"
#include "node/channel.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::node {

namespace {
// A key text longer than this is a real public key worth a random key.
constexpr std::size_t kMinKeyForRandomKey = 101;
}  // namespace

// Stores an introduced record and starts what follows from it. Returns false, with nothing stored,
// when a fresh peer holds the address or the table has no room.
bool CommunicationChannel::savePeer(const wire::Peerinfo& record, base::ByteView presentedKey) {
  NodeState& s = deps_.state;
  if (const wire::Peerinfo* holder = peers_.freshHolder(record, presentedKey, wallNow())) {
    addressConflict(record, *holder);
    return false;
  }
  const std::string mac = net::macText(record.Mac);
  // The old record must be read before save() puts the new one in its place. A scan is cancelled
  // only if the IP part of UDPUrl changed; a new port alone leaves it running.
  if (const wire::Peerinfo* old = findPeer(mac)) {
    if (old->CanDirectConnect) answerDirectConnection(old->UDPUrl);
    if (!wire::IPPortAddress(old->UDPUrl).IPEqual(record.UDPUrl)) scanTables_.cancel(old->IP);
  }
  wire::Peerinfo* stored = peers_.save(record, presentedKey, wallNow());
  if (stored == nullptr) {
    base::debugItems("peer table full, not saved:", record.IP);
    return false;
  }
  negotiations_.open(mac, deps_.loop.clock().now());
  if (!stored->IsSameLan) askLanConneciton(*stored);
  if (s.debug()) {
    base::logItems("Save Peer:\n", record.PrintToString());
    base::logItems("My extenal addr:", externalAddr_);
  }
  // Reached only after the record is stored, so a refused claim cannot change the sending key of
  // that IP.
  if (record.Publickey.size() >= kMinKeyForRandomKey) s.sendkey.UpdateKey(record.IP, record.Publickey);
  return true;
}

void CommunicationChannel::addressConflict(const wire::Peerinfo& claim, const wire::Peerinfo& holder) {
  ++deps_.state.counters.addressClaimsRefused;
  const base::TimePoint now = deps_.loop.clock().now();
  // Every refusal is counted, but the shared packetLog is asked only once conflictLog_ has agreed,
  // so suppressed conflicts use up none of its allowance.
  if (!conflictLog_.take(now) || !deps_.state.packetLog.allow(now)) return;
  base::logItems("virtual address", claim.IP, "claimed by", net::macText(claim.Mac), "at", claim.UDPUrl,
                 "is held by", net::macText(holder.Mac), "(" + holder.IP + ", fresh): not given away");
}

// A record removes that one peer; null empties the whole table and also the buffered keys, which a
// single removal leaves alone.
void CommunicationChannel::ClearPeers(const wire::Peerinfo* record) {
  if (record != nullptr) {
    base::debugItems("Clear peer:", record->String());
    peers_.remove(*record);
    return;
  }
  if (deps_.state.debug() && peers_.size() != 0) base::logItems("Clear all peers");
  peers_.clear();
  bufferKey_.Clear();
}

}  // namespace vez::node
